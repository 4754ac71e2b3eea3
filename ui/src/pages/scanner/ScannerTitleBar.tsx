// The scanner's 34 px title bar: the window's drag handle, with the target language, the running
// indicator (continuous mode) or the run button (manual mode).
import { PipelineSpinner } from "../../components/PipelineSpinner";
import { DRAG_REGION, NO_DRAG_REGION } from "../../components/dragRegion";
import { RunButton } from "./RunButton";
import { TargetLanguageSelect } from "./TargetLanguageSelect";

export function ScannerTitleBar({ continuousMode }: { continuousMode: boolean }) {
  return (
    <div class="titlebar" {...DRAG_REGION}>
      {continuousMode && (
        <div class="titlebar-centered-spinner">
          <PipelineSpinner size="small" />
        </div>
      )}
      <div class="controls" {...NO_DRAG_REGION}>
        <div class="language-select-wrapper">
          <TargetLanguageSelect />
        </div>
        {!continuousMode && <RunButton />}
      </div>
    </div>
  );
}
