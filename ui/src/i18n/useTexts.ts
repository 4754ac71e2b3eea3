import i18next, { type TFunction } from "i18next";

import { useSelector } from "../stores/store";
import { $uiLanguage } from "./setup";

/** The text lookup of the current language; the component re-renders when the language changes. */
export function useTexts(): { t: TFunction; language: string } {
  const language = useSelector($uiLanguage, (l) => l);
  return { t: i18next.getFixedT(language), language };
}
