import type { ComponentChildren } from "preact";

import { splitTagged } from "./tagged";

/**
 * Renders a text with tagged elements, each tag by its own renderer (login.legalText's two links).
 * A tag without a renderer shows its inner text plainly.
 */
export function Tagged(props: { text: string; elements: Record<string, (inner: string) => ComponentChildren> }) {
  return (
    <>
      {splitTagged(props.text).map((part) => {
        const render = part.tag ? props.elements[part.tag] : undefined;
        return render ? render(part.text) : part.text;
      })}
    </>
  );
}
