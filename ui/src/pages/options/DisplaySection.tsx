// DISPLAY: the interface language and the two colours of the translation boxes. The colours are not
// settings: each change goes to every window's translation views as an event, and is kept in the pages'
// local storage, from which the pickers and every view start (so they show what is in effect).
import { useState } from "preact/hooks";

import { UI_LANGUAGES, isUiLanguage } from "../../i18n/languages";
import { changeUiLanguage } from "../../i18n/setup";
import { useTexts } from "../../i18n/useTexts";
import { emit } from "../../shell/shell";
import {
  BACKDROP_COLOR_EVENT,
  DEFAULT_BACKDROP_COLOR,
  DEFAULT_TEXT_COLOR,
  TEXT_COLOR_EVENT,
  storeColor,
  storedColor,
} from "../../components/translation-view/colors";
import { backdropPickerValues, backdropRgba } from "./backdrop";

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
  const [colour, setColour] = useState(() => storedColor(TEXT_COLOR_EVENT) ?? DEFAULT_TEXT_COLOR);
  return (
    <input type="color" class="colour-input" name="textColour" value={colour}
      onInput={(e) => {
        const value = inputValue(e);
        setColour(value);
        storeColor(TEXT_COLOR_EVENT, value);
        emit(TEXT_COLOR_EVENT, value).catch(() => {});
      }} />
  );
}

function BackdropColourPicker() {
  const [initial] = useState(() => backdropPickerValues(storedColor(BACKDROP_COLOR_EVENT) ?? DEFAULT_BACKDROP_COLOR));
  const [colour, setColour] = useState(initial.colour);
  const [opacity, setOpacity] = useState(initial.opacity);
  const send = (nextColour: string, nextOpacity: number) => {
    setColour(nextColour);
    setOpacity(nextOpacity);
    const rgba = backdropRgba(nextColour, nextOpacity);
    storeColor(BACKDROP_COLOR_EVENT, rgba);
    emit(BACKDROP_COLOR_EVENT, rgba).catch(() => {});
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
