import { UI_LANGUAGE_CODES, type UiLanguage } from "./languages";

/**
 * The interface language for a list of candidates (the stored choice first, then the system's preferred
 * languages in order): the first candidate that is a supported code; else, in a second pass, the first
 * candidate whose language part is supported or matches a supported code's language part (de-AT gives
 * de, zh-TW gives zh-CN); else English.
 */
export function pickLanguage(candidates: readonly (string | null | undefined)[]): UiLanguage {
  const codes = candidates.filter((c): c is string => !!c);
  for (const code of codes) {
    const exact = UI_LANGUAGE_CODES.find((supported) => supported.toLowerCase() === code.toLowerCase());
    if (exact) return exact;
  }
  for (const code of codes) {
    const part = languagePart(code);
    const match =
      UI_LANGUAGE_CODES.find((supported) => supported === part) ??
      UI_LANGUAGE_CODES.find((supported) => languagePart(supported) === part);
    if (match) return match;
  }
  return "en";
}

function languagePart(code: string): string {
  return code.split(/[-_]/)[0]!.toLowerCase();
}
