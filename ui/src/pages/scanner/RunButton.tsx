// Starts one run by hand (manual mode); the answer is not awaited and a failure is not shown.
import { useTexts } from "../../i18n/useTexts";
import { invoke } from "../../shell/shell";

export function RunButton() {
  const { t } = useTexts();
  return (
    <button type="button" class="run-button" title={t("scanner.runTranslation")} onClick={() => void invoke("run_pipeline").catch(() => {})}>
      ↻
    </button>
  );
}
