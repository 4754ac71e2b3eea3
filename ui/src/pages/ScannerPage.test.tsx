import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setupTexts } from "../i18n/setup";
import { $results, $settings, toFrontendSettings } from "../stores";
import { patch } from "../stores/store";
import { CORE_DEFAULTS } from "../testing/fakeBridge";
import { freshPage } from "../testing/freshPage";
import { ScannerPage } from "./ScannerPage";

const GROUP = { id: 0, x: 1, y: 2, w: 30, h: 10, text: "a", translated_text: "b", word_indices: [0] };

describe("ScannerPage", () => {
  beforeEach(async () => {
    freshPage();
    await setupTexts();
  });
  afterEach(cleanup);

  const settings = (fields: Partial<typeof CORE_DEFAULTS>) =>
    act(() => $settings.set({ settings: toFrontendSettings({ ...CORE_DEFAULTS, ...fields }), loading: false }));

  it("shows an empty content element and no title bar while the settings load", () => {
    const { container } = render(<ScannerPage />);
    expect(container.querySelector(".selector-root")!.innerHTML).toBe('<div class="content"></div>');
  });

  it("without settings after loading: title bar without a select, continuous mode's small spinner", async () => {
    const { container } = render(<ScannerPage />);
    await act(() => $settings.set({ settings: null, loading: false }));
    expect(container.querySelector(".titlebar select")).toBeNull();
    expect(container.querySelector(".titlebar .spinner")).not.toBeNull();
    expect(container.querySelector(".run-button")).toBeNull();
  });

  // Without a compositing manager the window shows only what the page names: never the see-through
  // strip of a locked scanner, the boxes only where the scanner draws them.
  it.each([
    ["continuous", {}, ["titlebar", "error-banner", "translation-box", "translation-box"]],
    ["locked", { scanner_locked: true }, ["error-banner", "translation-box", "translation-box"]],
    ["dual window", { dual_window: true }, ["titlebar"]],
    ["manual, with the large spinner", { continuous_mode: false }, ["titlebar", "error-banner", "translation-box", "translation-box", "spinner"]],
  ] as const)("names the parts it draws: %s", async (_, fields, kinds) => {
    const { container } = render(<ScannerPage />);
    await settings(fields);
    await act(() =>
      patch($results, { pipelineError: "failed", translationGroups: [GROUP, { ...GROUP, id: 1, x: 50 }] }),
    );
    const root = container.querySelector(".selector-root")!;
    const named = [...container.querySelectorAll(root.getAttribute("data-drawn-parts")!)];
    expect(named.map((element) => element.classList[0])).toEqual(kinds);
  });

  it.each([
    ["google", [GROUP], true],
    ["google", [], false],
    ["openai", [GROUP], false],
  ] as const)("attribution with provider %s and %j groups: %s", async (provider, groups, shown) => {
    const { container } = render(<ScannerPage />);
    await settings({ translation_provider: provider });
    await act(() => patch($results, { translationGroups: [...groups] }));
    expect(container.querySelector(".google-attribution")?.textContent ?? null).toBe(shown ? "Powered by Google Translate" : null);
  });
});
