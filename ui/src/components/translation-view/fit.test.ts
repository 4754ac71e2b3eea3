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

/** The rule as written: exactly 12 rounds, each with a layout, also after lo passes hi. */
function twelveRounds(fits: (size: number) => boolean, min: number, max: number) {
  let [lo, hi, best] = [min, max, min];
  for (let round = 0; round < 12; round++) {
    const mid = Math.floor((lo + hi) / 2);
    if (fits(mid)) [best, lo] = [mid, mid + 1];
    else hi = mid - 1;
  }
  return best;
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
  ])("%j in %i x %i gets the largest size that fits, laying out each size once", (text, width, height) => {
    const model = fitsModel(text, width, height);
    const { tested, fits } = counted(model);
    expect(fitFontSize(fits, 6, 60)).toBe(bruteForce(model, 6, 60));
    expect(fitFontSize(model, 6, 60)).toBe(twelveRounds(model, 6, 60));
    expect(new Set(tested).size).toBe(tested.length);
    expect(tested.length).toBeLessThanOrEqual(FIT_ROUNDS);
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
    expect(twelveRounds(fits, 6, 60)).toBe(expected);
    expect(run.tested.length).toBeLessThanOrEqual(FIT_ROUNDS);
    expect(Math.min(...run.tested)).toBeGreaterThanOrEqual(5);
    expect(Math.max(...run.tested)).toBeLessThanOrEqual(60);
  });

  it("follows the twelve rounds also where fitting is not monotonic", () => {
    // Wrapping can make a larger size fit where a smaller did not; the search then gives what its
    // rounds give, not the largest size.
    for (const fitting of [[6, 7, 8, 40], [33, 34, 10], [59, 5], [20, 21, 22, 50, 51]]) {
      const fits = (s: number) => fitting.includes(s);
      expect(fitFontSize(fits, 6, 60)).toBe(twelveRounds(fits, 6, 60));
    }
  });

  it("keeps to other bounds", () => {
    expect(fitFontSize((s) => s <= 20, 10, 14)).toBe(14);
    expect(fitFontSize((s) => s <= 12, 10, 14)).toBe(12);
  });
});
