// Stub until the Overlay page is built: the drag hint over a dimmed screen.
import { useTexts } from "../i18n/useTexts";
import { stubStyle } from "./stubStyle";

export function OverlayPage() {
  const { t } = useTexts();
  return (
    <div data-page="Overlay" style={{ ...stubStyle, background: "rgba(0, 0, 0, 0.3)" }}>
      <p>{t("overlay.dragHint")}</p>
    </div>
  );
}
