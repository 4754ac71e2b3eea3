// The scanner window: a frameless, see-through window around the selected region. Its title bar moves
// it; below, the translations are drawn at the coordinates of the captured region, which the content
// area covers.
import { ErrorBanner } from "../components/ErrorBanner";
import { GoogleAttribution, showsAttribution } from "../components/GoogleAttribution";
import { PipelineSpinner } from "../components/PipelineSpinner";
import { drawnParts } from "../components/drawnParts";
import { TranslationView } from "../components/translation-view";
import { $results, $settings, useSelector } from "../stores";
import { ScannerTitleBar } from "./scanner/ScannerTitleBar";
import "../styles/page-colors.css";
import "./scanner/scanner.css";

// What the scanner draws over the screen; without a compositing manager the window shows only these.
const SCANNER_PARTS = drawnParts(".titlebar, .error-banner, .translation-box, .spinner-large, .google-attribution");

export function ScannerPage() {
  const loading = useSelector($settings, (s) => s.loading);
  const scannerLocked = useSelector($settings, (s) => s.settings?.scannerLocked ?? false);
  const dualWindow = useSelector($settings, (s) => s.settings?.dualWindow ?? false);
  const continuousMode = useSelector($settings, (s) => s.settings?.continuousMode ?? true);
  const provider = useSelector($settings, (s) => s.settings?.translationProvider ?? "openai");
  const image = useSelector($results, (s) => s.imageBase64);
  const groups = useSelector($results, (s) => s.translationGroups);
  const error = useSelector($results, (s) => s.pipelineError);

  if (loading) {
    return (
      <div class="selector-root" data-page="Scanner" {...SCANNER_PARTS}>
        <div class="content" />
      </div>
    );
  }
  return (
    <div class="selector-root" data-page="Scanner" {...SCANNER_PARTS}>
      {scannerLocked ? <div class="scanner-locked-strip" /> : <ScannerTitleBar continuousMode={continuousMode} />}
      {dualWindow ? (
        <div class="content" />
      ) : (
        <div class="scanner-content">
          {error && <ErrorBanner text={error} variant="scanner" />}
          <TranslationView imageSrc={image ?? ""} groups={groups} alt="Overlay Capture" hideImage />
          {!continuousMode && (
            <div class="scanner-spinner">
              <PipelineSpinner size="large" />
            </div>
          )}
          {showsAttribution(provider, groups.length) && <GoogleAttribution variant="corner" />}
        </div>
      )}
    </div>
  );
}
