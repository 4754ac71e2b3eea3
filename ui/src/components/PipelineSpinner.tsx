// Shows that a run is working, but only once it has lasted 300 ms: short runs never flash it.
import { useEffect, useState } from "preact/hooks";

import { useTexts } from "../i18n/useTexts";
import { $results, useSelector } from "../stores";
import "../styles/page-colors.css";
import "./pipeline-spinner.css";

export const SPINNER_DELAY_MS = 300;

/** True once `on` has stayed true for `delayMs`; false at once when it turns false. */
export function useDelayedFlag(on: boolean, delayMs: number): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!on) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [on, delayMs]);
  return shown && on;
}

export function PipelineSpinner({ size }: { size: "small" | "large" }) {
  const { t } = useTexts();
  const running = useSelector($results, (s) => s.pipelineRunning);
  const visible = useDelayedFlag(running, SPINNER_DELAY_MS);
  const classes = ["spinner", size === "large" && "spinner-large", !visible && "spinner-hidden"].filter(Boolean).join(" ");
  return (
    <div class="pipeline-loading-indicator" title={visible ? t("pipeline.translating") : undefined}>
      <div class={classes} />
    </div>
  );
}
