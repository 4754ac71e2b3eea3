// The overlay's rectangle arithmetic: the rectangle between two pointer positions, and the rounded
// rectangle the core receives.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Smaller sides than this (unrounded, page pixels) are not sent. */
export const MIN_SELECTION_SIZE = 8;

/** The rectangle between two points, whichever way the drag went. */
export function rectBetween(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
}

/** Nearest integer, halves up. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** The rectangle to send, in whole page pixels; null when a side is under the minimum. */
export function selectionToSend(rect: Rect): Rect | null {
  if (rect.w < MIN_SELECTION_SIZE || rect.h < MIN_SELECTION_SIZE) return null;
  return { x: roundHalfUp(rect.x), y: roundHalfUp(rect.y), w: roundHalfUp(rect.w), h: roundHalfUp(rect.h) };
}

/** The size label: "200 × 50". */
export function sizeLabel(rect: Rect): string {
  return `${roundHalfUp(rect.w)} × ${roundHalfUp(rect.h)}`;
}

/** Top of the size label, before its own 8 px shift upwards: above the rectangle, never above the page. */
export function sizeLabelTop(rect: Rect): number {
  return Math.max(0, rect.y - 28);
}
