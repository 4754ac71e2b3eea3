import { DEFAULT_BACKDROP_COLOR, parseRgba } from "../../components/translation-view/colors";

// The backdrop colour as the translation views take it: "rgba(R, G, B, A)" from a colour text and an
// opacity percentage. A colour that is not six hex digits (with or without "#") counts as black.
export function backdropRgba(colour: string, opacityPercent: number): string {
  const hex = /^#?([0-9a-f]{6})$/i.exec(colour)?.[1] ?? "000000";
  const channel = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${channel(0)}, ${channel(2)}, ${channel(4)}, ${(opacityPercent / 100).toFixed(2)})`;
}

/**
 * The picker's colour ("#rrggbb") and opacity percentage that give an "rgba(R, G, B, A)" text; the
 * default backdrop's when the text is of another form.
 */
export function backdropPickerValues(rgba: string): { colour: string; opacity: number } {
  const parsed = parseRgba(rgba) ?? parseRgba(DEFAULT_BACKDROP_COLOR)!;
  const hex = (c: number) => c.toString(16).padStart(2, "0");
  return {
    colour: `#${hex(parsed.red)}${hex(parsed.green)}${hex(parsed.blue)}`,
    opacity: Math.round(parsed.alpha * 100),
  };
}
