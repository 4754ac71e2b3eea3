// Stub until the Options page is built: section headings, the version and the settings it has.
import { useEffect, useState } from "preact/hooks";

import { useTexts } from "../i18n/useTexts";
import { appVersion } from "../shell/shell";
import { $settings, useSelector } from "../stores";
import { stubStyle } from "./stubStyle";

export function OptionsPage() {
  const { t } = useTexts();
  const [version, setVersion] = useState("");
  const settings = useSelector($settings, (s) => s.settings);
  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);
  return (
    <div data-page="Options" class="options-body" style={{ ...stubStyle, background: "var(--options-bg)" }}>
      <h3>{t("options.sections.language")}</h3>
      <p>
        {t("options.language.targetLanguage")}: {settings?.targetLanguage ?? "…"}
      </p>
      <h3>{t("options.sections.updates")}</h3>
      <p>{t("options.update.version", { version })}</p>
    </div>
  );
}
