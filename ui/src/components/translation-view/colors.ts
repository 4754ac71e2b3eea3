// The text and backdrop colours the Options page sends as events. The chosen colours are also kept in
// local storage, which every window shares, so a view that starts or is created again later draws with
// the colours Options shows.
import { useEffect, useState } from "preact/hooks";

import { listen, type Unlisten } from "../../shell/shell";

export const DEFAULT_TEXT_COLOR = "#ffffff";
export const DEFAULT_BACKDROP_COLOR = "rgba(27, 36, 59, 0.50)";
export const TEXT_COLOR_EVENT = "text-color-changed";
export const BACKDROP_COLOR_EVENT = "backdrop-color-changed";
export const TEXT_COLOR_STORAGE_KEY = "quessaoculet.textColor";
export const BACKDROP_COLOR_STORAGE_KEY = "quessaoculet.backdropColor";

/** The text colour form: "#" and six hex digits. */
export function isTextColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value);
}

export interface Rgba {
  red: number;
  green: number;
  blue: number;
  /** 0 to 1. */
  alpha: number;
}

/** The backdrop colour form, "rgba(R, G, B, A)" with channels 0 to 255 and A from 0 to 1; else null. */
export function parseRgba(value: unknown): Rgba | null {
  if (typeof value !== "string") return null;
  const match = /^rgba\((\d{1,3}), ?(\d{1,3}), ?(\d{1,3}), ?(0|1|0?\.\d+|[01]\.\d+)\)$/.exec(value);
  if (!match) return null;
  const [red, green, blue] = [match[1], match[2], match[3]].map(Number);
  const alpha = Number(match[4]);
  if ([red, green, blue].some((c) => c > 255) || alpha > 1) return null;
  return { red, green, blue, alpha };
}

const COLOR_FORMS: Record<string, { storageKey: string; valid: (value: unknown) => boolean }> = {
  [TEXT_COLOR_EVENT]: { storageKey: TEXT_COLOR_STORAGE_KEY, valid: isTextColor },
  [BACKDROP_COLOR_EVENT]: { storageKey: BACKDROP_COLOR_STORAGE_KEY, valid: (v) => parseRgba(v) !== null },
};

/** The colour last chosen for an event's kind, when one was kept and is of its form; else null. */
export function storedColor(event: string): string | null {
  const form = COLOR_FORMS[event];
  try {
    const value = form ? localStorage.getItem(form.storageKey) : null;
    return form?.valid(value) ? value : null;
  } catch {
    return null;
  }
}

/** Keeps the chosen colour for the views that start later (the Options page, before it sends it). */
export function storeColor(event: string, value: string): void {
  const form = COLOR_FORMS[event];
  if (!form?.valid(value)) return;
  try {
    localStorage.setItem(form.storageKey, value);
  } catch {
    // Storage refused: the choice lasts as long as the views that heard it.
  }
}

/**
 * Follows one colour event while the component is shown, starting from the kept choice. An empty
 * payload restores the default; a payload of another form (it would be taken as any CSS, a url(...)
 * included) keeps the current colour.
 */
export function useColorEvent(event: string, fallback: string): string {
  const [color, setColor] = useState(() => storedColor(event) ?? fallback);
  useEffect(() => {
    let release: Unlisten | null = null;
    let removed = false;
    const valid = COLOR_FORMS[event]?.valid ?? (() => false);
    listen<unknown>(event, (e) => {
      if (e.payload === "" || e.payload === null || e.payload === undefined) setColor(fallback);
      else if (valid(e.payload)) setColor(e.payload as string);
    }).then(
      (stop) => (removed ? stop() : (release = stop)),
      () => {}, // a window that may not listen keeps the colour it started with
    );
    return () => {
      removed = true;
      release?.();
    };
  }, [event, fallback]);
  return color;
}
