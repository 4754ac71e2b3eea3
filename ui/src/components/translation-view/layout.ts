// Where the translation boxes go: on the image at their captured-region coordinates, at those
// coordinates in the page (the scanner), or packed against the top-left corner when there is no image.
import type { TranslationGroup } from "../../stores/types";

export interface BoundingBox {
  minX: number;
  minY: number;
  width: number;
  height: number;
}

/** The union of all groups' rectangles; null without groups. */
export function boundingBox(groups: readonly TranslationGroup[]): BoundingBox | null {
  if (groups.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const g of groups) {
    minX = Math.min(minX, g.x);
    minY = Math.min(minY, g.y);
    maxX = Math.max(maxX, g.x + g.w);
    maxY = Math.max(maxY, g.y + g.h);
  }
  return { minX, minY, width: maxX - minX, height: maxY - minY };
}

export interface ViewLayout {
  /** "fill": 100 % of the parent; "natural": no size of its own (the image sizes it); else pixels. */
  size: "fill" | "natural" | { width: number; height: number };
  /** Subtracted from every group's x and y. */
  offsetX: number;
  offsetY: number;
}

export function viewLayout(groups: readonly TranslationGroup[], hasImage: boolean, hideImage: boolean): ViewLayout {
  const box = boundingBox(groups);
  const absolute = hasImage || hideImage;
  const size = hideImage ? "fill" : hasImage || !box ? "natural" : { width: box.width, height: box.height };
  if (absolute || !box) return { size, offsetX: 0, offsetY: 0 };
  return { size, offsetX: box.minX, offsetY: box.minY };
}

/** The text a box shows: the translation, or the recognised text when there is none (an empty one stays). */
export function shownText(group: TranslationGroup): string {
  return group.translated_text ?? group.text;
}
