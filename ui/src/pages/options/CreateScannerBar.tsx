// Starts a new selection: the core shows the overlay (the same as Ctrl+N).
import { useTexts } from "../../i18n/useTexts";
import { invoke } from "../../shell/shell";

export function CreateScannerBar() {
  const { t } = useTexts();
  return (
    <button type="button" class="create-scanner-bar"
      onClick={() => invoke("set_overlay_selection", { show: true }).catch(() => {})}>
      <span>{t("options.footer.createScanner")}</span>
      <span class="shortcut-keys">
        <kbd>Ctrl</kbd>
        <kbd>+</kbd>
        <kbd>N</kbd>
      </span>
    </button>
  );
}
