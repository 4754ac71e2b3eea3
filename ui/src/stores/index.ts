export { authStore, $auth, type AuthState } from "./authStore";
export { resultsStore, $results, type ResultsState } from "./resultsStore";
export { settingsStore, $settings, toFrontendSettings, type SettingsState } from "./settingsStore";
export { useSelector } from "./store";
export type { CoreSettings, FrontendSettings, TranslationGroup } from "./types";
