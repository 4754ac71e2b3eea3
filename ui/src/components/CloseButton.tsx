// Asks the shell to close this window; the core decides what that means (Results and Options hide).
import { useTexts } from "../i18n/useTexts";
import { closeCurrentWindow } from "../shell/shell";
import "../styles/page-colors.css";
import "./close-button.css";

export function CloseButton() {
  const { t } = useTexts();
  const label = t("common.close");
  return (
    <button type="button" class="close-button" aria-label={label} onClick={() => closeCurrentWindow().catch(() => {})}>
      {label}
    </button>
  );
}
