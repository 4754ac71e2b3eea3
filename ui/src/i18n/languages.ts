import { de } from "./texts/de";
import { en, type Texts } from "./texts/en";
import { es } from "./texts/es";
import { fr } from "./texts/fr";
import { ja } from "./texts/ja";
import { ko } from "./texts/ko";
import { pt } from "./texts/pt";
import { zhCN } from "./texts/zh-CN";

/** The interface languages in the order the language select shows them, with their labels. */
export const UI_LANGUAGES = [
  { code: "en", label: "English" },
  { code: "es", label: "Español" },
  { code: "fr", label: "Français" },
  { code: "de", label: "Deutsch" },
  { code: "pt", label: "Português" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
  { code: "zh-CN", label: "简体中文" },
] as const;

export type UiLanguage = (typeof UI_LANGUAGES)[number]["code"];

export const UI_LANGUAGE_CODES: readonly UiLanguage[] = UI_LANGUAGES.map((l) => l.code);

/** Local-storage key of the chosen interface language, shared by every window. */
export const LANGUAGE_STORAGE_KEY = "quessaoculet.uiLanguage";

export const TEXTS: Record<UiLanguage, Texts> = { en, es, fr, de, pt, ja, ko, "zh-CN": zhCN };

export function isUiLanguage(code: string): code is UiLanguage {
  return (UI_LANGUAGE_CODES as readonly string[]).includes(code);
}
