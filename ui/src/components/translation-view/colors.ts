// The text and backdrop colours the Options page sends as events. They live in each view only: a view
// created again starts from these defaults.
import { useEffect, useState } from "preact/hooks";

import { listen, type Unlisten } from "../../shell/shell";

export const DEFAULT_TEXT_COLOR = "#ffffff";
export const DEFAULT_BACKDROP_COLOR = "rgba(27, 36, 59, 0.50)";
export const TEXT_COLOR_EVENT = "text-color-changed";
export const BACKDROP_COLOR_EVENT = "backdrop-color-changed";

/** Follows one colour event while the component is shown; an empty payload restores the default. */
export function useColorEvent(event: string, fallback: string): string {
  const [color, setColor] = useState(fallback);
  useEffect(() => {
    let release: Unlisten | null = null;
    let removed = false;
    listen<unknown>(event, (e) => {
      setColor(typeof e.payload === "string" && e.payload !== "" ? e.payload : fallback);
    }).then(
      (stop) => (removed ? stop() : (release = stop)),
      () => {}, // a window that may not listen keeps the default
    );
    return () => {
      removed = true;
      release?.();
    };
  }, [event, fallback]);
  return color;
}
