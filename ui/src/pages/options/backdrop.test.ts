import { describe, expect, it } from "vitest";

import { backdropPickerValues, backdropRgba } from "./backdrop";

describe("backdropRgba", () => {
  it.each([
    ["#FF8000", 5, "rgba(255, 128, 0, 0.05)"],
    ["#1b243b", 50, "rgba(27, 36, 59, 0.50)"],
    ["ff8000", 100, "rgba(255, 128, 0, 1.00)"],
    ["#ffffff", 0, "rgba(255, 255, 255, 0.00)"],
    ["#fff", 50, "rgba(0, 0, 0, 0.50)"],
    ["#gg0000", 50, "rgba(0, 0, 0, 0.50)"],
    ["", 33, "rgba(0, 0, 0, 0.33)"],
  ])("%s at %i%% gives %s", (colour, opacity, expected) => {
    expect(backdropRgba(colour, opacity)).toBe(expected);
  });
});

describe("backdropPickerValues", () => {
  it.each([
    ["rgba(255, 128, 0, 0.05)", "#ff8000", 5],
    ["rgba(27, 36, 59, 0.50)", "#1b243b", 50],
    ["rgba(0, 0, 0, 1.00)", "#000000", 100],
    ["url(x.png)", "#1b243b", 50],
  ])("%s shows %s at %i%%", (rgba, colour, opacity) => {
    expect(backdropPickerValues(rgba)).toEqual({ colour, opacity });
  });

  it("gives back what the pickers send", () => {
    for (const [colour, opacity] of [["#ff8000", 5], ["#123456", 99], ["#ffffff", 0]] as const)
      expect(backdropPickerValues(backdropRgba(colour, opacity))).toEqual({ colour, opacity });
  });
});
