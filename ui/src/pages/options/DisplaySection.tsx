// DISPLAY: the interface language and the two colours of the translation boxes. The colours are not
// settings: each change goes to every window's translation views as an event.
import { useState } from "preact/hooks";

import { UI_LANGUAGES, isUiLanguage } from "../../i18n/languages";
import { changeUiLanguage } from "../../i18n/setup";
import { useTexts } from "../../i18n/useTexts";
import { emit } from "../../shell/shell";
import { backdropRgba } from "./backdrop";

const inputValue = (e: Event) => (e.currentTarget as HTMLInputElement).value;

function UiLanguageSelect() {
  const { language } = useTexts();
  return (
    <select class="options-select" name="uiLanguage" value={language}
      onChange={(e) => {
        const code = (e.currentTarget as HTMLSelectElement).value;
        if (isUiLanguage(code)) void changeUiLanguage(code);
      }}>
      {UI_LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>{l.label}</option>
      ))}
    </select>
  );
}

function TextColourPicker() {
  const [colour, setColour] = useState("#ffffff");
  return (
    <input type="color" class="colour-input" name="textColour" value={colour}
      onInput={(e) => {
        const value = inputValue(e);
        setColour(value);
        emit("text-color-changed", value).catch(() => {});
      }} />
  );
}

function BackdropColourPicker() {
  const [colour, setColour] = useState("#1b243b");
  const [opacity, setOpacity] = useState(50);
  const send = (nextColour: string, nextOpacity: number) => {
    setColour(nextColour);
    setOpacity(nextOpacity);
    emit("backdrop-color-changed", backdropRgba(nextColour, nextOpacity)).catch(() => {});
  };
  return (
    <>
      <div class="setting-row">
        <span>Backdrop colour</span>
        <input type="color" class="colour-input" name="backdropColour" value={colour}
          onInput={(e) => send(inputValue(e), opacity)} />
      </div>
      <div class="backdrop-row">
        <input type="range" class="backdrop-slider" name="backdropOpacity" min={0} max={100} step={1} value={opacity}
          onInput={(e) => send(colour, Number(inputValue(e)))} />
        <span class="backdrop-value">{opacity}%</span>
      </div>
    </>
  );
}

export function DisplaySection() {
  const { t } = useTexts();
  return (
    <section>
      <h2 class="options-heading">{t("options.sections.display")}</h2>
      <div class="setting-row">
        <span>{t("options.language.appLanguage")}</span>
        <UiLanguageSelect />
      </div>
      <div class="setting-row">
        <span>{t("options.display.overlayTextColour")}</span>
        <TextColourPicker />
      </div>
      <BackdropColourPicker />
    </section>
  );
}
