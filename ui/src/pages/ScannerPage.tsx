// Stub until the Scanner page is built: a frame and the run button.
import { useTexts } from "../i18n/useTexts";
import { invoke } from "../shell/shell";
import { stubStyle } from "./stubStyle";

export function ScannerPage() {
  const { t } = useTexts();
  return (
    <div data-page="Scanner" style={{ ...stubStyle, boxSizing: "border-box", border: "2px solid var(--accent)" }}>
      <button type="button" onClick={() => invoke("run_pipeline").catch(() => {})}>
        {t("scanner.runTranslation")}
      </button>
    </div>
  );
}
