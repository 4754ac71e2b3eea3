// How a see-through page names the parts of it that draw something: where no compositing manager can
// blend its window with the screen, the desktop layer cuts the window to the elements matching the
// selector, and the screen shows everywhere else.
export function drawnParts(selector: string) {
  return { "data-drawn-parts": selector } as const;
}
