import { act, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";

const KEY = "quessaoculet.uiLanguage";

function systemLanguages(languages: string[]) {
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
}

// Each case is a fresh page: new modules, so a new i18next instance.
async function freshPage() {
  vi.resetModules();
  const setup = await import("./setup");
  const { useTexts } = await import("./useTexts");
  const i18next = (await import("i18next")).default;
  await setup.setupTexts();
  return { ...setup, useTexts, i18next };
}

describe("interface language", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { system: ["de-AT"], language: "de", close: "Schließen" },
    { system: ["zh-TW"], language: "zh-CN", close: "关闭" },
    { system: ["sv-SE"], language: "en", close: "Close" },
  ])("with nothing stored follows the system's $system", async ({ system, language, close }) => {
    systemLanguages(system);
    const page = await freshPage();
    expect(page.$uiLanguage.get()).toBe(language);
    expect(page.i18next.t("common.close")).toBe(close);
    expect(localStorage.getItem(KEY)).toBe(language);
  });

  it("prefers the stored choice over the system", async () => {
    systemLanguages(["de-AT"]);
    localStorage.setItem(KEY, "ko");
    const page = await freshPage();
    expect(page.$uiLanguage.get()).toBe("ko");
  });

  it("fills {{version}}", async () => {
    systemLanguages(["en-US"]);
    const page = await freshPage();
    expect(page.i18next.t("options.update.version", { version: "0.3.0" })).toBe("Version 0.3.0");
  });

  it("follows a choice made in another window and re-renders", async () => {
    systemLanguages(["en-US"]);
    const page = await freshPage();
    function Probe() {
      const { t } = page.useTexts();
      return <p>{t("scanner.runTranslation")}</p>;
    }
    render(<Probe />);
    expect(screen.getByText("Run translation")).toBeTruthy();
    // Another document stored "ja": this one only hears the storage event.
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: "ja" }));
    });
    expect(screen.getByText("翻訳を実行")).toBeTruthy();
    // Other keys and empty values are not language changes.
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: "other", newValue: "fr" }));
      window.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: "" }));
    });
    expect(page.$uiLanguage.get()).toBe("ja");
  });

  it("switches and stores the choice made on this page", async () => {
    systemLanguages(["en-US"]);
    const page = await freshPage();
    await page.changeUiLanguage("fr");
    expect(page.i18next.t("common.close")).toBe("Fermer");
    expect(localStorage.getItem(KEY)).toBe("fr");
  });
});
