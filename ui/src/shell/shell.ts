// The page side of the desktop shell: application commands, events, windows, the opener, the
// application version, restart and the updater. The only module that talks to the shell's bridge, so
// stores and pages can be tested against a stub (tests replace window.__ULMAREN_IPC__ or this module).
import * as bridge from "@bridge";

export type Unlisten = () => void;

/** An event as pages receive it: its name and its JSON payload. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** Window labels of the application configuration. */
export type WindowLabel = "Results" | "Login" | "Options" | "Scanner" | "Overlay";

/** Calls an application command with an object of named arguments; rejects with the core's error text. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.invoke<T>(command, args).catch((e: unknown) => Promise.reject(errorText(e)));
}

/**
 * Listens to a named event from any source. Resolves to the operation that stops listening once the
 * shell has accepted the subscription; rejects when the window may not listen (the Overlay window).
 */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const release = await bridge.listen<T>(event, (e) => handler({ event: e.event, payload: e.payload }));
  return () => {
    release().catch(() => {});
  };
}

/** Sends a named event to every window. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await bridge.emit(event, payload);
}

/** Sends a named event to the window with the given label only. */
export async function emitTo(label: WindowLabel, event: string, payload: unknown = null): Promise<void> {
  await bridge.emitTo(label, event, payload);
}

/** Closes the window this page runs in (the core decides what closing means for it). */
export async function closeCurrentWindow(): Promise<void> {
  await (await bridge.getCurrentWindow()).close();
}

/** Hides the window this page runs in. */
export async function hideCurrentWindow(): Promise<void> {
  await (await bridge.getCurrentWindow()).hide();
}

/** Finds a window by label and shows it; false when no such window exists. */
export async function showWindow(label: WindowLabel): Promise<boolean> {
  const window = await bridge.ShellWindow.getByLabel(label);
  if (!window) return false;
  await window.show();
  return true;
}

/** Opens a web, mail or telephone link in the system browser. */
export async function openUrl(url: string): Promise<void> {
  await bridge.openUrl(url);
}

/** The application's version text, e.g. "0.3.0". */
export function appVersion(): Promise<string> {
  return bridge.getVersion();
}

/** Restarts the program. */
export async function restart(): Promise<void> {
  await bridge.relaunch();
}

/** What an update check found. */
export interface UpdateInfo {
  version: string;
}

/** Asks the updater for a newer version; null when the program is up to date. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const found = await invoke<{ version?: unknown } | null>("shell:updater.check");
  return found && typeof found.version === "string" ? { version: found.version } : null;
}

/** Downloads and installs the update that the last check found; resolves once it is installed. */
export async function downloadAndInstallUpdate(): Promise<void> {
  await invoke("shell:updater.download_and_install");
}

/** The text of a rejection, whatever the bridge rejected with. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
