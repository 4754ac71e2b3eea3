import { describe, expect, it } from "vitest";

import { FIT_ROUNDS, fitFontSize } from "./fit";

/**
 * A text laid out in a monospace model: characters 0.6 em wide, lines 1.2 em high, each paragraph
 * wrapped at the box's width. Like the page, a larger size never fits where a smaller one did not.
 */
function fitsModel(text: string, width: number, height: number) {
  return (size: number) => {
    const perLine = Math.floor(width / (0.6 * size));
    if (perLine < 1) return false;
    const lines = text.split("\n").reduce((n, p) => n + Math.max(1, Math.ceil(p.length / perLine)), 0);
    return lines * 1.2 * size <= height;
  };
}

function counted(fits: (size: number) => boolean) {
  const tested: number[] = [];
  return { tested, fits: (size: number) => (tested.push(size), fits(size)) };
}

/** The answer by trying every size: the largest that fits, else the minimum. */
function bruteForce(fits: (size: number) => boolean, min: number, max: number) {
  for (let size = max; size >= min; size--) if (fits(size)) return size;
  return min;
}

describe("fitFontSize", () => {
  it.each([
    // text, box width, box height
    ["Hello", 200, 80],
    ["Hello world, this is a longer translated sentence.", 200, 80],
    ["A very long paragraph ".repeat(20), 300, 120],
    ["Two\nlines", 120, 60],
    ["Supercalifragilisticexpialidocious", 90, 40],
    ["Narrow", 30, 200],
    ["Wide but low", 500, 14],
    ["日本語の翻訳", 100, 30],
    ["x", 1000, 1000],
  ])("%j in %i x %i gets the largest size that fits, in 12 layouts", (text, width, height) => {
    const model = fitsModel(text, width, height);
    const { tested, fits } = counted(model);
    expect(fitFontSize(fits, 6, 60)).toBe(bruteForce(model, 6, 60));
    expect(tested).toHaveLength(FIT_ROUNDS);
  });

  it.each([
    ["fits everything", () => true, 60],
    ["fits only below 6 px, at 5", (s: number) => s <= 5, 5],
    ["fits only below 5 px", (s: number) => s <= 4, 6],
    ["fits nothing", () => false, 6],
    ["fits exactly the minimum", (s: number) => s <= 6, 6],
    ["fits up to 59", (s: number) => s <= 59, 59],
    ["fits up to 33", (s: number) => s <= 33, 33],
  ])("%s: %i px", (_name, fits, expected) => {
    const run = counted(fits);
    expect(fitFontSize(run.fits, 6, 60)).toBe(expected);
    expect(run.tested).toHaveLength(FIT_ROUNDS);
    expect(Math.min(...run.tested)).toBeGreaterThanOrEqual(5);
    expect(Math.max(...run.tested)).toBeLessThanOrEqual(60);
  });

  it("keeps to other bounds", () => {
    expect(fitFontSize((s) => s <= 20, 10, 14)).toBe(14);
    expect(fitFontSize((s) => s <= 12, 10, 14)).toBe(12);
  });
});
