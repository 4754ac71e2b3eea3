// The text shown for a failed sign-in: the error's message, else its code, else the error as text.
export function loginErrorText(e: unknown): string {
  if (typeof e === "object" && e !== null) {
    const { message, code } = e as { message?: unknown; code?: unknown };
    if (typeof message === "string") return message;
    if (typeof code === "string") return code;
  }
  return String(e);
}
