import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CORE_DEFAULTS, type FakeBridge } from "../testing/fakeBridge";
import { freshPage, settle } from "../testing/freshPage";
import type { MemoryCloud } from "../testing/memoryCloud";
import { $settings, settingsStore, toFrontendSettings } from "./settingsStore";
import type { CoreSettings, FrontendSettings } from "./types";

const FRONTEND_DEFAULTS: FrontendSettings = {
  dualWindow: false,
  scannerLocked: false,
  scannerHidden: true,
  continuousMode: true,
  targetLanguage: "en",
  sourceLanguage: "general",
  emitImage: true,
  translationProvider: "openai",
  translationContext: "",
  subtitleMode: false,
};

describe("toFrontendSettings", () => {
  it("maps every key and falls back for the three that may be missing", () => {
    expect(toFrontendSettings({ ...CORE_DEFAULTS, translation_provider: "google", translation_context: "anime",
      subtitle_mode: true })).toEqual({ ...FRONTEND_DEFAULTS, translationProvider: "google",
      translationContext: "anime", subtitleMode: true });
    const { translation_provider: _p, translation_context: _c, subtitle_mode: _s, ...bare } = CORE_DEFAULTS;
    expect(toFrontendSettings(bare as CoreSettings)).toEqual(FRONTEND_DEFAULTS);
    expect(toFrontendSettings({ ...bare, translation_provider: null, translation_context: null, subtitle_mode: null }))
      .toEqual(FRONTEND_DEFAULTS);
  });
});

describe("settingsStore", () => {
  let bridge: FakeBridge;
  let cloud: MemoryCloud;
  beforeEach(() => {
    vi.useFakeTimers();
    ({ bridge, cloud } = freshPage());
  });
  afterEach(() => vi.useRealTimers());

  it("retries request_settings 200 ms apart: two failures then settings after 400 ms", async () => {
    let failures = 2;
    bridge.handlers.set("request_settings", () => {
      if (failures-- > 0) throw new Error("AppManager not registered");
      return { ...CORE_DEFAULTS };
    });
    const done = settingsStore.initOnce();
    await settle();
    expect(bridge.commands("request_settings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(199);
    expect(bridge.commands("request_settings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.commands("request_settings")).toHaveLength(2);
    expect($settings.get().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(bridge.commands("request_settings")).toHaveLength(3);
    expect($settings.get()).toEqual({ settings: FRONTEND_DEFAULTS, loading: false });
  });

  it("gives up after five attempts, then follows settings:updated", async () => {
    bridge.handlers.set("request_settings", () => {
      throw new Error("down");
    });
    const done = settingsStore.initOnce();
    await vi.advanceTimersByTimeAsync(999);
    expect($settings.get().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(bridge.commands("request_settings")).toHaveLength(5);
    expect($settings.get()).toEqual({ settings: null, loading: false });

    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: true });
    expect($settings.get().settings?.dualWindow).toBe(true);

    bridge.handlers.set("request_settings", () => ({ ...CORE_DEFAULTS, target_language: "ja" }));
    await settingsStore.refreshSettings();
    expect($settings.get().settings?.targetLanguage).toBe("ja");
  });

  it.each([
    ["setDualWindow", true, "set_dual_window", { checked: true }, "dualWindow"],
    ["setScannerLocked", true, "set_scanner_locked", { checked: true }, "scannerLocked"],
    ["setScannerHidden", false, "set_scanner_hidden", { checked: false }, "scannerHidden"],
    ["setContinuousMode", false, "set_continuous_mode", { enable: false }, "continuousMode"],
    ["setSubtitleMode", true, "set_subtitle_mode", { enable: true }, "subtitleMode"],
    ["setEmitImage", false, "set_emit_image", { enable: false }, "emitImage"],
    ["setTargetLanguage", "ko", "set_target_language", { lang: "ko" }, "targetLanguage"],
    ["setSourceLanguage", "ja", "set_source_language", { lang: "ja" }, "sourceLanguage"],
    ["setTranslationProvider", "google", "set_translation_provider", { provider: "google" }, "translationProvider"],
    ["setTranslationContext", "anime", "set_translation_context", { context: "anime" }, "translationContext"],
  ] as const)("%s shows the value at once, sends %s, and rolls back when refused", async (setter, value, command, args, field) => {
    await settingsStore.initOnce();
    let answer: (ok: boolean) => void = () => {};
    bridge.handlers.set(command, () => new Promise((resolve, reject) => {
      answer = (ok) => (ok ? resolve(null) : reject(new Error("refused")));
    }));
    const call = (settingsStore[setter] as (v: typeof value) => Promise<void>)(value);
    expect($settings.get().settings?.[field]).toBe(value);
    await settle();
    expect(bridge.commands(command)).toEqual([args]);
    answer(false);
    await call;
    expect($settings.get().settings).toEqual(FRONTEND_DEFAULTS);
  });

  it("lets the core's settings:updated replace the optimistic value", async () => {
    await settingsStore.initOnce();
    bridge.handlers.set("set_target_language", () => null);
    await settingsStore.setTargetLanguage("ko");
    expect($settings.get().settings?.targetLanguage).toBe("ko");
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, target_language: "de" });
    expect($settings.get().settings?.targetLanguage).toBe("de");
  });

  it("writes a burst of changes to the cloud once, 1,500 ms after the last, with the last settings", async () => {
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settingsStore.initOnce();
    for (const cmd of ["set_dual_window", "set_target_language", "set_emit_image"]) bridge.handlers.set(cmd, () => null);
    await settingsStore.setDualWindow(true);
    await vi.advanceTimersByTimeAsync(1000);
    await settingsStore.setTargetLanguage("fr");
    await vi.advanceTimersByTimeAsync(1000);
    await settingsStore.setEmitImage(false);
    await vi.advanceTimersByTimeAsync(1499);
    expect(cloud.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(cloud.writes).toEqual([
      {
        uid: "uid-1",
        settings: { targetLanguage: "fr", sourceLanguage: "general", continuousMode: true, dualWindow: true,
          scannerLocked: false, emitImage: false, translationProvider: "openai", translationContext: "",
          subtitleMode: false },
      },
    ]);
    expect(Object.keys(cloud.writes[0]!.settings)).not.toContain("scannerHidden");
  });

  it("writes nothing while signed out, for the scanner's visibility, for refused commands or without settings", async () => {
    for (const cmd of ["set_dual_window", "set_scanner_hidden"]) bridge.handlers.set(cmd, () => null);
    await settingsStore.initOnce();
    await settingsStore.setDualWindow(true); // signed out
    await vi.advanceTimersByTimeAsync(2000);
    expect(cloud.writes).toEqual([]);

    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settingsStore.setScannerHidden(false);
    await settingsStore.setScannerLocked(true); // refused: no handler
    await vi.advanceTimersByTimeAsync(2000);
    expect(cloud.writes).toEqual([]);

    $settings.set({ settings: null, loading: false });
    await settingsStore.setDualWindow(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(bridge.commands("set_dual_window")).toEqual([{ checked: true }, { checked: false }]);
    expect($settings.get().settings).toBeNull();
    expect(cloud.writes).toEqual([]);
  });
});

describe("in the Overlay window, which may not listen", () => {
  it("loads the settings but does not follow settings:updated", async () => {
    vi.useRealTimers();
    const { bridge } = freshPage();
    bridge.refuseListen = true;
    await expect(settingsStore.initOnce()).rejects.toThrow("not allowed");
    expect($settings.get()).toEqual({ settings: FRONTEND_DEFAULTS, loading: false });
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: true });
    expect($settings.get().settings?.dualWindow).toBe(false);
  });
});
