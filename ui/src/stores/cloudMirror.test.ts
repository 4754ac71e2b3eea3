// The Options page keeps the cloud copy in step with changes it hears of only through the core's
// settings:updated (the core's close handlers, another window's controls), so a later load of the
// document never brings back a value the user changed.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CORE_DEFAULTS } from "../testing/fakeBridge";
import type { FakeBridge } from "../testing/fakeBridge";
import { freshPage, settle } from "../testing/freshPage";
import type { MemoryCloud } from "../testing/memoryCloud";
import { authStore } from "./authStore";
import { mirrorCoreChangesToCloud } from "./cloudSettings";
import { settingsStore } from "./settingsStore";

const CLOUD = {
  targetLanguage: "en", sourceLanguage: "general", continuousMode: true, dualWindow: true, scannerLocked: false,
  emitImage: true, translationProvider: "openai", translationContext: "", subtitleMode: false,
};

describe("the cloud copy follows the core", () => {
  let bridge: FakeBridge;
  let cloud: MemoryCloud;
  beforeEach(async () => {
    vi.useFakeTimers();
    ({ bridge, cloud } = freshPage());
    bridge.handlers.set("request_settings", () => ({ ...CORE_DEFAULTS, dual_window: true }));
    cloud.documents.set("uid-1", { settings: { ...CLOUD } });
  });
  afterEach(() => vi.useRealTimers());

  async function signedInPage(mirroring: boolean) {
    if (mirroring) mirrorCoreChangesToCloud();
    await authStore.initOnce();
    await settingsStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await vi.advanceTimersByTimeAsync(0);
    await settle();
  }

  it("writes a change the core made by itself, and a forced refresh then applies the new value", async () => {
    await signedInPage(true);
    // Results closed: the core turned dual_window off and announced it.
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(cloud.writes).toEqual([{ uid: "uid-1", settings: { ...CLOUD, dualWindow: false } }]);

    // A 401 forces a refresh: the document read back no longer switches the window on.
    bridge.emit("pipeline-error", "translate API returned 401 Unauthorized: ");
    await vi.advanceTimersByTimeAsync(0);
    await settle(30);
    expect(cloud.forcedRefreshes).toBe(1);
    expect(bridge.commands("apply_settings").at(-1)).toEqual({ settings: { ...CLOUD, dualWindow: false } });
  });

  it("writes nothing when the change is not one the cloud keeps or the document already holds it", async () => {
    await signedInPage(true);
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: true, scanner_hidden: false });
    // The cloud settings applied at sign-in, announced back by the core.
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: true });
    await vi.advanceTimersByTimeAsync(3000);
    expect(cloud.writes).toEqual([]);
  });

  it("writes only from the page that mirrors, only while signed in, and never without a document", async () => {
    await signedInPage(false);
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: false });
    await vi.advanceTimersByTimeAsync(3000);
    expect(cloud.writes).toEqual([]);

    mirrorCoreChangesToCloud();
    await cloud.signOut();
    await settle();
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, target_language: "de" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(cloud.writes).toEqual([]);

    // Signed in to an account without a document: nothing to bring back a stale value, nothing written.
    await cloud.createAccountWithEmail("b@example.com", "secret2");
    await settle();
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, target_language: "fr" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(cloud.writes).toEqual([]);
  });

  it("a burst of own changes and their announcements is still written once", async () => {
    await signedInPage(true);
    for (const cmd of ["set_dual_window", "set_target_language"]) bridge.handlers.set(cmd, () => null);
    await settingsStore.setDualWindow(false);
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: false });
    await vi.advanceTimersByTimeAsync(500);
    await settingsStore.setTargetLanguage("fr");
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: false, target_language: "fr" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(cloud.writes).toEqual([{ uid: "uid-1", settings: { ...CLOUD, dualWindow: false, targetLanguage: "fr" } }]);
  });

  // Dual Window switched on in Options, then Results closed by its own button before the page's write
  // of the switch was made or had landed: the document ends with the core's last value.
  it.each([
    ["waits for its timer", 500, false],
    ["is under way", 1500, true],
  ])("a change announced while the page's own write %s is written after it", async (_, afterSwitch, held) => {
    await signedInPage(true);
    await cloud.createAccountWithEmail("new@example.com", "secret2");  // no document yet
    await settle();
    bridge.handlers.set("set_dual_window", () => null);
    let release = () => {};
    if (held) cloud.writesHeld = new Promise((resolve) => (release = resolve));
    await settingsStore.setDualWindow(true);
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: true });
    await vi.advanceTimersByTimeAsync(afterSwitch);
    bridge.emit("settings:updated", { ...CORE_DEFAULTS, dual_window: false });
    await vi.advanceTimersByTimeAsync(1500);
    release();
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(cloud.writes.at(-1)).toEqual({ uid: "uid-2", settings: expect.objectContaining({ dualWindow: false }) });
    expect(cloud.documents.get("uid-2")?.settings).toMatchObject({ dualWindow: false });
  });
});
