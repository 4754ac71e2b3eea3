// The UI texts of one page: i18next with every language loaded, the language picked from the stored
// choice or the system's preferred languages (pickLanguage), and the storage listener through which every window
// follows a change made in another.
import i18next from "i18next";
import { atom } from "nanostores";

import { LANGUAGE_STORAGE_KEY, TEXTS, UI_LANGUAGE_CODES, isUiLanguage, type UiLanguage } from "./languages";
import { pickLanguage } from "./pickLanguage";

/** The page's current interface language; components re-render from it. */
export const $uiLanguage = atom<UiLanguage>("en");

let stopFollowing: (() => void) | null = null;

/** Sets up the texts once per page, before anything renders. */
export async function setupTexts(): Promise<void> {
  i18next.on("languageChanged", (lng) => {
    if (isUiLanguage(lng)) $uiLanguage.set(lng);
  });
  const language = pickLanguage([readStoredLanguage(), ...systemLanguages()]);
  await i18next.init({
    lng: language,
    resources: Object.fromEntries(Object.entries(TEXTS).map(([code, texts]) => [code, { translation: texts }])),
    fallbackLng: "en",
    supportedLngs: [...UI_LANGUAGE_CODES],
    // Only the picked code itself, so zh-CN never asks for a "zh" table.
    load: "currentOnly",
    // Preact escapes text itself.
    interpolation: { escapeValue: false },
  });
  $uiLanguage.set(language);
  storeLanguage(language);
  followOtherWindows();
}

/** The Options page's language choice: switch this page and tell every other window through storage. */
export async function changeUiLanguage(code: UiLanguage): Promise<void> {
  await i18next.changeLanguage(code);
  storeLanguage(code);
}

function readStoredLanguage(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function systemLanguages(): readonly string[] {
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

function storeLanguage(code: string): void {
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // Storage refused (private mode): the choice lasts as long as the page.
  }
}

// The storage event fires only in the other documents of the origin, so the window where the user chose
// switches by itself and all others follow here.
function followOtherWindows(): void {
  stopFollowing?.();
  const onStorage = (e: StorageEvent) => {
    if (e.key === LANGUAGE_STORAGE_KEY && e.newValue) void i18next.changeLanguage(pickLanguage([e.newValue]));
  };
  window.addEventListener("storage", onStorage);
  stopFollowing = () => window.removeEventListener("storage", onStorage);
}
