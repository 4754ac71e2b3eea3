// The target language in the scanner's title bar; a choice goes to the core at once (optimistic).
import { TARGET_LANGUAGES, targetLanguageText } from "../../components/targetLanguages";
import { $settings, settingsStore, useSelector } from "../../stores";

export function TargetLanguageSelect() {
  const target = useSelector($settings, (s) => s.settings?.targetLanguage);
  if (target === undefined) return null;
  return (
    <select
      class="target-language-select"
      value={target}
      onChange={(e) => void settingsStore.setTargetLanguage((e.currentTarget as HTMLSelectElement).value)}
    >
      {TARGET_LANGUAGES.map((language) => (
        <option key={language.code} value={language.code}>
          {targetLanguageText(language)}
        </option>
      ))}
    </select>
  );
}
