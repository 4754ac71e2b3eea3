export { AutoFitText, type AutoFitTextProps } from "./AutoFitText";
export { TranslationView, type TranslationViewProps } from "./TranslationView";
