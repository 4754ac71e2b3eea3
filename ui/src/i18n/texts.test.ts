import { describe, expect, it } from "vitest";

import { TEXTS, UI_LANGUAGES } from "./languages";
import { en } from "./texts/en";

function flatten(tree: object, prefix = ""): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out[path] = value;
    else Object.assign(out, flatten(value as object, path));
  }
  return out;
}

const markers = (text: string) => [...text.matchAll(/\{\{\w+\}\}|<\/?\w+>/g)].map((m) => m[0]).sort();
const english = flatten(en);

describe("UI texts", () => {
  it("has the eight languages in order with their labels", () => {
    expect(UI_LANGUAGES.map((l) => `${l.code} ${l.label}`)).toEqual([
      "en English",
      "es Español",
      "fr Français",
      "de Deutsch",
      "pt Português",
      "ja 日本語",
      "ko 한국어",
      "zh-CN 简体中文",
    ]);
  });

  it("has 64 English keys", () => {
    expect(Object.keys(english)).toHaveLength(64);
  });

  it.each(UI_LANGUAGES.map((l) => l.code))("%s has exactly the English keys, placeholders and tags", (code) => {
    const texts = flatten(TEXTS[code]);
    expect(Object.keys(texts).sort()).toEqual(Object.keys(english).sort());
    for (const [key, value] of Object.entries(texts)) {
      expect(value.trim(), key).not.toBe("");
      expect(markers(value), key).toEqual(markers(english[key]!));
    }
  });

  it("names the engines as the product names are written in each language", () => {
    const google = { en: "Google Translate", es: "Google Translate", fr: "Google Translate", de: "Google Translate",
      pt: "Google Translate", ja: "Google 翻訳", ko: "Google 번역", "zh-CN": "Google 翻译" } as const;
    for (const { code } of UI_LANGUAGES) {
      const texts = flatten(TEXTS[code]);
      expect(texts["options.language.engineGoogle"], code).toBe(google[code]);
      expect(texts["options.language.engineOpenAI"], code).toBe("OpenAI GPT-4o");
    }
  });

  it("writes section headings in capitals where the script has them", () => {
    for (const { code } of UI_LANGUAGES) {
      const sections = Object.values(flatten(TEXTS[code].options.sections));
      for (const heading of sections) expect(heading, code).toBe(heading.toUpperCase());
    }
  });
});
