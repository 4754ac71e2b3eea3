import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FakeBridge } from "../testing/fakeBridge";
import { freshPage, settle } from "../testing/freshPage";
import type { MemoryCloud } from "../testing/memoryCloud";
import { $auth, authStore } from "./authStore";

const tokens = (bridge: FakeBridge) => bridge.commands("set_auth_token").map((a) => a.token);

describe("authStore", () => {
  let bridge: FakeBridge;
  let cloud: MemoryCloud;
  beforeEach(() => {
    vi.useFakeTimers();
    ({ bridge, cloud } = freshPage());
  });
  afterEach(() => vi.useRealTimers());

  it("reports the signed-out state and sends a null token", async () => {
    await authStore.initOnce();
    await settle();
    expect($auth.get()).toEqual({ user: null, loading: false });
    expect(tokens(bridge)).toEqual([null]);
  });

  it("on sign-in hands the token to the core and applies the cloud settings as stored", async () => {
    await authStore.initOnce();
    cloud.documents.set("uid-1", { settings: { targetLanguage: "ja", dualWindow: true }, other: 1 });
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    expect($auth.get().user?.email).toBe("a@example.com");
    expect(tokens(bridge)).toEqual([null, "token-uid-1-0"]);
    expect(bridge.commands("apply_settings")).toEqual([{ settings: { targetLanguage: "ja", dualWindow: true } }]);
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "set_auth_token" || c === "apply_settings");
    expect(order).toEqual(["set_auth_token", "set_auth_token", "apply_settings"]);
  });

  it("applies nothing without a cloud document, or when the read fails", async () => {
    await authStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    cloud.failReads = true;
    await cloud.signInWithEmail("a@example.com", "secret1");
    await settle();
    expect(tokens(bridge)).toEqual([null, "token-uid-1-0", "token-uid-1-0"]);
    expect(bridge.commands("apply_settings")).toEqual([]);
  });

  it("skips the cloud settings when the core refuses the token", async () => {
    bridge.handlers.set("set_auth_token", () => {
      throw new Error("refused");
    });
    cloud.documents.set("uid-1", { settings: { targetLanguage: "ja" } });
    await authStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    expect(bridge.commands("apply_settings")).toEqual([]);
  });

  it("forces at most one token refresh a minute for pipeline errors that contain 401", async () => {
    await authStore.initOnce();
    bridge.emit("pipeline-error", "translation service answered 401 Unauthorized");
    await settle();
    expect(cloud.forcedRefreshes).toBe(0); // signed out

    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    for (const error of [null, "translation service answered 500", "timed out"]) bridge.emit("pipeline-error", error);
    await settle();
    expect(cloud.forcedRefreshes).toBe(0);

    // The runner repeats a failing run every 5 seconds.
    for (let i = 0; i < 12; i++) {
      bridge.emit("pipeline-error", "HTTP 401 from https://example.com/translate");
      await settle();
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(cloud.forcedRefreshes).toBe(1);
    expect(tokens(bridge)).toContain("token-uid-1-1");
    bridge.emit("pipeline-error", "401");
    await settle();
    expect(cloud.forcedRefreshes).toBe(2);
  });

  it("signs out: clear_local_settings first, then the account sign-out sends a null token", async () => {
    await authStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    bridge.calls.length = 0;
    await authStore.signOut();
    await settle();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["clear_local_settings", {}],
      ["set_auth_token", { token: null }],
    ]);
    expect($auth.get().user).toBeNull();
  });

  it("signs out of the account even when the core refuses to clear its settings", async () => {
    bridge.handlers.delete("clear_local_settings");
    await authStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await authStore.signOut();
    expect(cloud.currentUser()).toBeNull();
  });
});

describe("authStore in the Overlay window, which may not listen", () => {
  it("still hands the token to the core and applies the cloud settings", async () => {
    const { bridge, cloud } = freshPage();
    bridge.refuseListen = true;
    cloud.documents.set("uid-1", { settings: { targetLanguage: "ja" } });
    await authStore.initOnce();
    await cloud.createAccountWithEmail("a@example.com", "secret1");
    await settle();
    expect(tokens(bridge)).toEqual([null, "token-uid-1-0"]);
    expect(bridge.commands("apply_settings")).toEqual([{ settings: { targetLanguage: "ja" } }]);
  });
});
