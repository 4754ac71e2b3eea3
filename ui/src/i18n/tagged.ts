/** One run of a text with tag-delimited elements: plain text, or the inner text of a named element. */
export interface TaggedPart {
  tag: string | null;
  text: string;
}

/**
 * Splits "By continuing you agree to our <termsLink>Terms</termsLink> ..." into plain runs and tagged
 * runs. Only well-formed, non-nested pairs are elements; anything else stays plain text.
 */
export function splitTagged(source: string): TaggedPart[] {
  const parts: TaggedPart[] = [];
  const element = /<([A-Za-z][A-Za-z0-9]*)>([^<]*)<\/\1>/g;
  let last = 0;
  for (let m = element.exec(source); m; m = element.exec(source)) {
    if (m.index > last) parts.push({ tag: null, text: source.slice(last, m.index) });
    parts.push({ tag: m[1] ?? null, text: m[2] ?? "" });
    last = m.index + m[0].length;
  }
  if (last < source.length) parts.push({ tag: null, text: source.slice(last) });
  return parts;
}
