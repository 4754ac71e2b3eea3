// A text at the largest font size that fits its box. The search sets the size on the element and reads
// the layout back (12 rounds, shared with the other boxes fitted at the same time, see fitBatch); it
// runs when the box is first shown, when its size changes and when an input changes.
import { memo } from "preact/compat";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

import { DEFAULT_TEXT_COLOR } from "./colors";
import { cancelFit, requestFit } from "./fitBatch";
import "./translation-view.css";

export interface AutoFitTextProps {
  text: string;
  color?: string;
  min?: number;
  max?: number;
  lineHeight?: number;
  padding?: number;
}

function AutoFitTextImpl({ text, color = DEFAULT_TEXT_COLOR, min = 6, max = 60, lineHeight = 1.2, padding = 0 }: AutoFitTextProps) {
  const outerRef = useRef<HTMLDivElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(min);
  // The outer size the last fit saw: the size observer's first report, and reports of an unchanged
  // size, need no second search.
  const fittedSize = useRef({ width: -1, height: -1 });
  const fitRef = useRef<() => void>(() => {});

  fitRef.current = () => {
    const outer = outerRef.current;
    const inner = innerRef.current;
    if (!outer || !inner) return;
    requestFit({
      outer,
      inner,
      min,
      max,
      done: (best, width, height) => {
        fittedSize.current = { width, height };
        setSize(best);
      },
    });
  };

  useLayoutEffect(() => fitRef.current(), [text, min, max, lineHeight, padding, color]);

  useLayoutEffect(() => {
    const outer = outerRef.current;
    if (!outer || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const { width, height } = fittedSize.current;
      if (outer.clientWidth !== width || outer.clientHeight !== height) fitRef.current();
    });
    observer.observe(outer);
    const inner = innerRef.current;
    return () => {
      observer.disconnect();
      if (inner) cancelFit(inner);
    };
  }, []);

  return (
    <div ref={outerRef} class="autofit" style={{ padding: `${padding}px` }}>
      <div ref={innerRef} class="autofit-text" style={{ fontSize: `${size}px`, lineHeight, color }}>
        {text}
      </div>
    </div>
  );
}

export const AutoFitText = memo(AutoFitTextImpl);
