// The pages' camelCase mirror of the core's settings, with setters that call the core optimistically
// and roll back when it refuses.
import { invoke, listen } from "../shell/shell";
import { followCoreSettings, scheduleCloudSave } from "./cloudSettings";
import { releaseOnUnload } from "./lifetime";
import { createStore, patch } from "./store";
import type { CoreSettings, FrontendSettings } from "./types";

export interface SettingsState {
  settings: FrontendSettings | null;
  loading: boolean;
}

export const $settings = createStore<SettingsState>({ settings: null, loading: true });

export const SETTINGS_ATTEMPTS = 5;
export const SETTINGS_RETRY_MS = 200;

/** The core's snake_case record in camelCase; three keys fall back when the record lacks them. */
export function toFrontendSettings(core: CoreSettings): FrontendSettings {
  return {
    dualWindow: core.dual_window,
    scannerLocked: core.scanner_locked,
    scannerHidden: core.scanner_hidden,
    continuousMode: core.continuous_mode,
    targetLanguage: core.target_language,
    sourceLanguage: core.source_language,
    emitImage: core.emit_image,
    translationProvider: core.translation_provider ?? "openai",
    translationContext: core.translation_context ?? "",
    subtitleMode: core.subtitle_mode ?? false,
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let initialised = false;

async function initOnce(): Promise<void> {
  if (initialised) return;
  initialised = true;
  let loaded = false;
  for (let attempt = 0; attempt < SETTINGS_ATTEMPTS && !loaded; attempt++) {
    try {
      const reply = await invoke<CoreSettings>("request_settings");
      patch($settings, { settings: toFrontendSettings(reply), loading: false });
      loaded = true;
    } catch {
      await sleep(SETTINGS_RETRY_MS);
    }
  }
  if (!loaded) patch($settings, { loading: false });
  // The Overlay window may not listen: it keeps the settings it loaded.
  releaseOnUnload(
    await listen<CoreSettings>("settings:updated", (e) => {
      const settings = toFrontendSettings(e.payload);
      patch($settings, { settings });
      followCoreSettings(settings);
    }),
  );
}

async function refreshSettings(): Promise<void> {
  try {
    const reply = await invoke<CoreSettings>("request_settings");
    patch($settings, { settings: toFrontendSettings(reply), loading: false });
  } catch {
    // The page keeps what it has.
  }
}

/**
 * Shows the new value at once, sends the command, and either schedules the cloud copy or restores the
 * previous settings. The core's settings:updated that follows a success replaces the optimistic value.
 */
async function setOptimistic<K extends keyof FrontendSettings>(
  field: K,
  value: FrontendSettings[K],
  command: string,
  args: Record<string, unknown>,
  saveToCloud: boolean,
): Promise<void> {
  const previous = $settings.get().settings;
  const next = previous ? { ...previous, [field]: value } : null;
  if (next) patch($settings, { settings: next });
  try {
    await invoke(command, args);
  } catch {
    if (previous) patch($settings, { settings: previous });
    return;
  }
  if (next && saveToCloud) scheduleCloudSave(next);
}

export const settingsStore = {
  $state: $settings,
  initOnce,
  refreshSettings,
  setDualWindow: (checked: boolean) => setOptimistic("dualWindow", checked, "set_dual_window", { checked }, true),
  setScannerLocked: (checked: boolean) =>
    setOptimistic("scannerLocked", checked, "set_scanner_locked", { checked }, true),
  // The scanner's visibility is this machine's business only: never saved to the cloud.
  setScannerHidden: (checked: boolean) =>
    setOptimistic("scannerHidden", checked, "set_scanner_hidden", { checked }, false),
  setContinuousMode: (enable: boolean) =>
    setOptimistic("continuousMode", enable, "set_continuous_mode", { enable }, true),
  setSubtitleMode: (enable: boolean) => setOptimistic("subtitleMode", enable, "set_subtitle_mode", { enable }, true),
  setEmitImage: (enable: boolean) => setOptimistic("emitImage", enable, "set_emit_image", { enable }, true),
  setTargetLanguage: (lang: string) => setOptimistic("targetLanguage", lang, "set_target_language", { lang }, true),
  setSourceLanguage: (lang: string) => setOptimistic("sourceLanguage", lang, "set_source_language", { lang }, true),
  setTranslationProvider: (provider: string) =>
    setOptimistic("translationProvider", provider, "set_translation_provider", { provider }, true),
  setTranslationContext: (context: string) =>
    setOptimistic("translationContext", context, "set_translation_context", { context }, true),
};

/** Test support: a fresh page's state. */
export function resetSettingsStoreForTests(): void {
  initialised = false;
  $settings.set({ settings: null, loading: true });
}
