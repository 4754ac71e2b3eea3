import { describe, expect, it } from "vitest";

import { rectBetween, roundHalfUp, selectionToSend, sizeLabel, sizeLabelTop } from "./selection";

describe("overlay selection", () => {
  it.each([
    ["down-right", { x: 100.4, y: 200.6 }, { x: 300.5, y: 250.2 }, { x: 100, y: 201, w: 200, h: 50 }],
    ["up-left (the reverse drag)", { x: 300.5, y: 250.2 }, { x: 100.4, y: 200.6 }, { x: 100, y: 201, w: 200, h: 50 }],
    ["up-right", { x: 10, y: 90 }, { x: 50, y: 20 }, { x: 10, y: 20, w: 40, h: 70 }],
    ["down-left", { x: 50, y: 20 }, { x: 10, y: 90 }, { x: 10, y: 20, w: 40, h: 70 }],
    ["exactly 8 x 8", { x: 0, y: 0 }, { x: 8, y: 8 }, { x: 0, y: 0, w: 8, h: 8 }],
    ["halves round up", { x: 0.5, y: 1.5 }, { x: 20.5, y: 11.5 }, { x: 1, y: 2, w: 20, h: 10 }],
    ["fractional CSS pixels of a 1.25 scale", { x: 12.8, y: 7.2 }, { x: 412.8, y: 307.2 }, { x: 13, y: 7, w: 400, h: 300 }],
    ["7.9 wide: nothing", { x: 0, y: 0 }, { x: 7.9, y: 40 }, null],
    ["7.99 high: nothing (the unrounded size counts)", { x: 0, y: 0 }, { x: 100, y: 7.99 }, null],
    ["a click: nothing", { x: 5, y: 5 }, { x: 5, y: 5 }, null],
  ])("%s", (_name, start, end, sent) => {
    expect(selectionToSend(rectBetween(start, end))).toEqual(sent);
  });

  it("labels the rounded size, also of a rectangle too small to send", () => {
    expect(sizeLabel(rectBetween({ x: 0, y: 0 }, { x: 7.9, y: 40 }))).toBe("8 × 40");
    expect(sizeLabel({ x: 0, y: 0, w: 200.1, h: 49.6 })).toBe("200 × 50");
  });

  it("puts the label above the rectangle but not above the page", () => {
    expect(sizeLabelTop({ x: 0, y: 100, w: 1, h: 1 })).toBe(72);
    expect(sizeLabelTop({ x: 0, y: 10, w: 1, h: 1 })).toBe(0);
  });

  it("rounds halves up, also below zero", () => {
    expect([2.5, 2.49, -2.5, -2.51, 0].map(roundHalfUp)).toEqual([3, 2, -2, -3, 0]);
  });
});
