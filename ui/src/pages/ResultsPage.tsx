// The results window (dual-window mode): the translations in a window of their own, on the captured
// image when the settings ask for it. Closing hides the window and turns dual-window mode off (the core).
import { useEffect } from "preact/hooks";

import { CloseButton } from "../components/CloseButton";
import { ErrorBanner } from "../components/ErrorBanner";
import { GoogleAttribution, showsAttribution } from "../components/GoogleAttribution";
import { TranslationView } from "../components/translation-view";
import { $results, $settings, resultsStore, useSelector } from "../stores";
import { DRAG_REGION } from "../components/dragRegion";
import "../styles/page-colors.css";
import "./results.css";

export function ResultsPage() {
  const image = useSelector($results, (s) => s.imageBase64);
  const groups = useSelector($results, (s) => s.translationGroups);
  const error = useSelector($results, (s) => s.pipelineError);
  const emitImage = useSelector($settings, (s) => s.settings?.emitImage ?? false);
  const provider = useSelector($settings, (s) => s.settings?.translationProvider ?? "openai");

  useEffect(() => {
    resultsStore.initOnce().catch(() => {});
  }, []);

  return (
    <div class="results-root" data-page="Results">
      <div class="results-titlebar" {...DRAG_REGION}>
        <CloseButton />
      </div>
      {error && <ErrorBanner text={error} variant="results" />}
      <div class="results-content">
        <TranslationView imageSrc={emitImage ? (image ?? "") : ""} groups={groups} alt="Overlay Capture" />
      </div>
      {showsAttribution(provider, groups.length) && <GoogleAttribution variant="footer" />}
    </div>
  );
}
