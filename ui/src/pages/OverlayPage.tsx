// The selection overlay: the user drags a rectangle with the primary button and the core places the
// scanner around it; Escape cancels. The page sends page (CSS) pixels: the core applies the window's
// scale factor. This window may call the application's commands but not listen to events.
import { useEffect, useRef, useState } from "preact/hooks";

import { useTexts } from "../i18n/useTexts";
import { invoke } from "../shell/shell";
import { rectBetween, selectionToSend, sizeLabel, sizeLabelTop, type Point, type Rect } from "./overlay/selection";
import "../styles/page-colors.css";
import "./overlay/overlay.css";

export function OverlayPage() {
  const { t } = useTexts();
  const [rect, setRect] = useState<Rect | null>(null);
  // The drag itself lives in refs: pointer events read the latest values without waiting for a render.
  const start = useRef<Point | null>(null);
  const dragging = useRef(false);

  const finish = async (end: Point) => {
    const from = start.current;
    if (!from) return;
    const selected = rectBetween(from, end);
    start.current = null;
    dragging.current = false;
    setRect(selected);
    const sent = selectionToSend(selected);
    // Too small: nothing is sent and the rectangle stays drawn until the next press or Escape.
    if (!sent) return;
    try {
      await invoke("create_selection_window", { ...sent });
    } catch (e) {
      console.error("create_selection_window failed:", e);
    }
    setRect(null);
  };

  useEffect(() => {
    const onKey = async (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      start.current = null;
      dragging.current = false;
      setRect(null);
      try {
        await invoke("set_overlay_selection", { show: false });
      } catch {
        // The core toggles the overlay; nothing to do when it refuses.
      }
      setRect(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    start.current = { x: e.clientX, y: e.clientY };
    dragging.current = true;
    setRect({ x: e.clientX, y: e.clientY, w: 0, h: 0 });
    // Moves and the release outside the page still arrive.
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!dragging.current || !start.current) return;
    setRect(rectBetween(start.current, { x: e.clientX, y: e.clientY }));
  };
  const onPointerUp = (e: PointerEvent) => {
    if (!dragging.current) return;
    void finish({ x: e.clientX, y: e.clientY });
  };

  return (
    <div
      class="overlay-root"
      data-page="Overlay"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="overlay-hint">{t("overlay.dragHint")}</div>
      {rect && (
        <>
          <div class="overlay-selection" style={{ left: rect.x, top: rect.y, width: rect.w, height: rect.h }} />
          <div class="overlay-size-label" style={{ left: rect.x, top: sizeLabelTop(rect) }}>
            {sizeLabel(rect)}
          </div>
        </>
      )}
    </div>
  );
}
