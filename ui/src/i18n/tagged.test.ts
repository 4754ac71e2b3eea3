import { expect, it } from "vitest";

import { splitTagged } from "./tagged";

it.each([
  {
    text: "By <termsLink>Terms</termsLink> and <privacyLink>Privacy</privacyLink>",
    parts: [
      { tag: null, text: "By " },
      { tag: "termsLink", text: "Terms" },
      { tag: null, text: " and " },
      { tag: "privacyLink", text: "Privacy" },
    ],
  },
  { text: "<termsLink>利用規約</termsLink>と", parts: [{ tag: "termsLink", text: "利用規約" }, { tag: null, text: "と" }] },
  { text: "no tags", parts: [{ tag: null, text: "no tags" }] },
  { text: "a <b>broken</i> pair", parts: [{ tag: null, text: "a <b>broken</i> pair" }] },
  { text: "", parts: [] },
])("splits $text", ({ text, parts }) => {
  expect(splitTagged(text)).toEqual(parts);
});
