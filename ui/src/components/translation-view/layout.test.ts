import { describe, expect, it } from "vitest";

import type { TranslationGroup } from "../../stores/types";
import { boundingBox, shownText, viewLayout } from "./layout";

const group = (id: number, x: number, y: number, w: number, h: number, translated: string | null = "t"): TranslationGroup =>
  ({ id, x, y, w, h, text: `text ${id}`, translated_text: translated, word_indices: [] });

const TWO = [group(0, 100, 50, 40, 20), group(1, 300, 80, 60, 30)];

describe("viewLayout", () => {
  it.each([
    ["no image: packed against the corner", TWO, false, false, { size: { width: 260, height: 60 }, offsetX: 100, offsetY: 50 }],
    ["with an image: coordinates kept, image sizes the view", TWO, true, false, { size: "natural", offsetX: 0, offsetY: 0 }],
    ["scanner: coordinates kept, fills the parent", TWO, false, true, { size: "fill", offsetX: 0, offsetY: 0 }],
    ["scanner with an image: still fills", TWO, true, true, { size: "fill", offsetX: 0, offsetY: 0 }],
    ["no groups, no image: no size", [], false, false, { size: "natural", offsetX: 0, offsetY: 0 }],
    ["negative coordinates", [group(0, -10, -5, 20, 10), group(1, 30, 40, 5, 5)], false, false,
      { size: { width: 45, height: 50 }, offsetX: -10, offsetY: -5 }],
  ] as const)("%s", (_name, groups, hasImage, hideImage, expected) => {
    expect(viewLayout(groups, hasImage, hideImage)).toEqual(expected);
  });

  it("bounding box of one group is the group", () => {
    expect(boundingBox([group(0, 3, 4, 5, 6)])).toEqual({ minX: 3, minY: 4, width: 5, height: 6 });
    expect(boundingBox([])).toBeNull();
  });
});

describe("shownText", () => {
  it("prefers the translation, falls back to the recognised text only when there is none", () => {
    expect(shownText(group(0, 0, 0, 1, 1, "Hello"))).toBe("Hello");
    expect(shownText(group(0, 0, 0, 1, 1, null))).toBe("text 0");
    expect(shownText(group(0, 0, 0, 1, 1, ""))).toBe("");
  });
});
