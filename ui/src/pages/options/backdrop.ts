// The backdrop colour as the translation views take it: "rgba(R, G, B, A)" from a colour text and an
// opacity percentage. A colour that is not six hex digits (with or without "#") counts as black.
export function backdropRgba(colour: string, opacityPercent: number): string {
  const hex = /^#?([0-9a-f]{6})$/i.exec(colour)?.[1] ?? "000000";
  const channel = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${channel(0)}, ${channel(2)}, ${channel(4)}, ${(opacityPercent / 100).toFixed(2)})`;
}
