// Payloads the core sends and the settings record the stores keep.

/** One block of recognised text and its translation, as the core sends it. */
export interface TranslationGroup {
  id: number;
  x: number;
  y: number;
  w: number;
  h: number;
  text: string;
  translated_text: string | null;
  word_indices: number[];
}

/** The core's settings record (request_settings reply, settings:updated payload), snake_case. */
export interface CoreSettings {
  target_language: string;
  source_language: string;
  continuous_mode: boolean;
  dual_window: boolean;
  scanner_locked: boolean;
  scanner_hidden: boolean;
  emit_image: boolean;
  translation_provider?: string | null;
  translation_context?: string | null;
  subtitle_mode?: boolean | null;
}

/** The pages' camelCase mirror of the core's settings. */
export interface FrontendSettings {
  dualWindow: boolean;
  scannerLocked: boolean;
  scannerHidden: boolean;
  continuousMode: boolean;
  targetLanguage: string;
  sourceLanguage: string;
  emitImage: boolean;
  translationProvider: string;
  translationContext: string;
  subtitleMode: boolean;
}
