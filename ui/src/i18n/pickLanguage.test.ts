import { expect, it } from "vitest";

import { pickLanguage } from "./pickLanguage";

it.each([
  { candidates: [null, "de-AT", "en-US"], picked: "de" },
  { candidates: [null, "zh-TW"], picked: "zh-CN" },
  { candidates: [null, "zh"], picked: "zh-CN" },
  // Exact codes first, over all candidates: a later exact "en" beats an earlier "zh-TW".
  { candidates: [null, "zh-TW", "en"], picked: "en" },
  { candidates: ["ja", "de-AT"], picked: "ja" }, // the stored choice wins
  { candidates: [null, "pt-BR", "fr"], picked: "fr" }, // an exact code beats an earlier regional variant
  { candidates: [null, "pt-BR", "xx"], picked: "pt" },
  { candidates: [null, "zh-cn"], picked: "zh-CN" },
  { candidates: ["klingon", "sv-SE", "nb"], picked: "en" },
  { candidates: [], picked: "en" },
])("$candidates gives $picked", ({ candidates, picked }) => {
  expect(pickLanguage(candidates)).toBe(picked);
});
