// LANGUAGE: source and target language, translation engine and, for OpenAI, the translation context.
import { useEffect, useState } from "preact/hooks";

import { TARGET_LANGUAGES, targetLanguageText } from "../../components/targetLanguages";
import { useTexts } from "../../i18n/useTexts";
import { $settings, settingsStore, useSelector } from "../../stores";
import { SOURCE_LANGUAGES } from "./sourceLanguages";

const selected = (e: Event) => (e.currentTarget as HTMLSelectElement).value;

function SelectPlaceholder() {
  return <div class="options-select-placeholder" />;
}

export function SourceLanguageSelect() {
  const value = useSelector($settings, (s) => (s.loading ? undefined : s.settings?.sourceLanguage));
  if (value === undefined) return <SelectPlaceholder />;
  return (
    <select class="options-select" name="sourceLanguage" value={value}
      onChange={(e) => void settingsStore.setSourceLanguage(selected(e))}>
      {SOURCE_LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>{l.label}</option>
      ))}
    </select>
  );
}

export function TargetLanguageSelect() {
  const value = useSelector($settings, (s) => (s.loading ? undefined : s.settings?.targetLanguage));
  if (value === undefined) return <SelectPlaceholder />;
  return (
    <select class="options-select" name="targetLanguage" value={value}
      onChange={(e) => void settingsStore.setTargetLanguage(selected(e))}>
      {TARGET_LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>{targetLanguageText(l)}</option>
      ))}
    </select>
  );
}

function ProviderSelect(props: { provider: string }) {
  const { t } = useTexts();
  return (
    <select class="provider-select" name="translationProvider" value={props.provider}
      onChange={(e) => void settingsStore.setTranslationProvider(selected(e))}>
      <option value="google">{t("options.language.engineGoogle")}</option>
      <option value="openai">{t("options.language.engineOpenAI")}</option>
    </select>
  );
}

/** Written on leaving the field, and only when the text differs from the stored one. */
function TranslationContextField(props: { stored: string }) {
  const { t } = useTexts();
  const [text, setText] = useState(props.stored);
  useEffect(() => setText(props.stored), [props.stored]);
  return (
    <label class="context-field">
      <span>{t("options.language.translationContext")}</span>
      <textarea
        name="translationContext"
        rows={3}
        placeholder={t("options.language.translationContextPlaceholder")}
        value={text}
        onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
        onBlur={() => {
          if (text !== props.stored) void settingsStore.setTranslationContext(text);
        }}
      />
    </label>
  );
}

export function LanguageSection() {
  const { t } = useTexts();
  const provider = useSelector($settings, (s) => s.settings?.translationProvider);
  const context = useSelector($settings, (s) => s.settings?.translationContext ?? "");
  return (
    <section>
      <h2 class="options-heading">{t("options.sections.language")}</h2>
      <div class="setting-row">
        <span>{t("options.language.sourceLanguage")}</span>
        <SourceLanguageSelect />
      </div>
      <div class="setting-row">
        <span>{t("options.language.targetLanguage")}</span>
        <TargetLanguageSelect />
      </div>
      {provider !== undefined && (
        <div class="setting-row">
          <span>{t("options.language.translationEngine")}</span>
          <ProviderSelect provider={provider} />
        </div>
      )}
      {provider === "openai" && <TranslationContextField stored={context} />}
    </section>
  );
}
