import { beforeEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import * as shell from "./shell";

describe("shell operations", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });

  it("invokes commands with their arguments and passes the answer or the error text through", async () => {
    bridge.handlers.set("echo", (args) => args);
    bridge.handlers.set("fail", () => {
      throw "invalid args `checked` for command `set_dual_window`";
    });
    await expect(shell.invoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(shell.invoke("fail")).rejects.toBe("invalid args `checked` for command `set_dual_window`");
    await expect(shell.invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("delivers events until released, and rejects a refused subscription", async () => {
    const got: unknown[] = [];
    const release = await shell.listen<number>("tick", (e) => got.push(e.payload));
    bridge.emit("tick", 1);
    bridge.emit("other", 2);
    release();
    bridge.emit("tick", 3);
    expect(got).toEqual([1]);
    bridge.refuseListen = true;
    await expect(shell.listen("tick", () => {})).rejects.toThrow("not allowed");
  });

  it("maps window, event, opener, version, restart and updater operations to the shell", async () => {
    bridge.handlers.set("shell:window.current", () => "Options");
    bridge.handlers.set("shell:window.all", () => ["Login", "Options"]);
    bridge.handlers.set("shell:app.version", () => "0.3.0");
    bridge.handlers.set("shell:updater.check", () => ({ version: "0.4.0" }));
    await shell.emit("text-color-changed", "#ffffff");
    await shell.emitTo("Results", "ping", 1);
    await shell.hideCurrentWindow();
    await shell.closeCurrentWindow();
    expect(await shell.showWindow("Login")).toBe(true);
    expect(await shell.showWindow("Scanner")).toBe(false);
    await shell.openUrl("https://example.com/terms");
    expect(await shell.appVersion()).toBe("0.3.0");
    await shell.restart();
    expect(await shell.checkForUpdate()).toEqual({ version: "0.4.0" });
    await shell.downloadAndInstallUpdate();
    expect(bridge.calls.filter((c) => c.cmd !== "shell:window.current" && c.cmd !== "shell:window.all")).toEqual([
      { cmd: "shell:event.emit", args: { event: "text-color-changed", payload: "#ffffff" } },
      { cmd: "shell:event.emit_to", args: { target: "Results", event: "ping", payload: 1 } },
      { cmd: "shell:window.hide", args: { label: "Options" } },
      { cmd: "shell:window.close", args: { label: "Options" } },
      { cmd: "shell:window.show", args: { label: "Login" } },
      { cmd: "shell:opener.open_url", args: { url: "https://example.com/terms" } },
      { cmd: "shell:app.version", args: {} },
      { cmd: "shell:process.restart", args: {} },
      { cmd: "shell:updater.check", args: {} },
      { cmd: "shell:updater.download_and_install", args: {} },
    ]);
  });

  it("reports no update when the updater finds none", async () => {
    bridge.handlers.set("shell:updater.check", () => null);
    expect(await shell.checkForUpdate()).toBeNull();
  });
});
