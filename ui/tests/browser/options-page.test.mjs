// The Options page in Debian's Chromium with a steerable stub of the shell: every control sends its
// command or event, the update section walks its states, and a page without settings shows placeholders.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { callsTo, controlledBridge, waitForCalls } from "./controlledBridge.mjs";
import { builtFrontEnd, launchBrowser, screenshotPath, serve } from "./harness.mjs";

const SETTINGS = {
  target_language: "de", source_language: "general", continuous_mode: true, dual_window: false,
  scanner_locked: false, scanner_hidden: true, emit_image: true, translation_provider: "openai",
  translation_context: "anime subtitles", subtitle_mode: false,
};

let server;
let browser;
before(async () => {
  server = await serve(builtFrontEnd());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openOptions(settings = SETTINGS, answers = {}) {
  const context = await browser.newContext({ viewport: { width: 460, height: 750 }, locale: "en-US" });
  await context.addInitScript(controlledBridge, { settings, label: "Options" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript((a) => Object.assign(window.__answers, a), answers);
  await page.goto(`${server.origin}/index.html#/options`);
  await page.locator("[data-page=Options]").waitFor();
  return { context, page, errors };
}

test("every control of the Options page sends its command or event", async () => {
  const { context, page, errors } = await openOptions();
  try {
    await page.locator("select[name=sourceLanguage]").waitFor();
    await page.getByText("Version 0.3.0").waitFor();
    assert.equal(await page.locator("select[name=sourceLanguage] option").count(), 101);
    assert.equal(await page.locator("select[name=targetLanguage] option").count(), 47);
    assert.equal(await page.locator("select[name=targetLanguage]").inputValue(), "de");
    assert.equal(await page.locator("textarea[name=translationContext]").inputValue(), "anime subtitles");
    await page.screenshot({ path: screenshotPath("options-page") });

    await page.selectOption("select[name=sourceLanguage]", "ja");
    await page.selectOption("select[name=targetLanguage]", "ko");
    await page.selectOption("select[name=translationProvider]", "google");
    assert.deepEqual(await waitForCalls(page, "set_source_language"), [{ lang: "ja" }]);
    assert.deepEqual(await waitForCalls(page, "set_target_language"), [{ lang: "ko" }]);
    assert.deepEqual(await waitForCalls(page, "set_translation_provider"), [{ provider: "google" }]);
    // Google needs no context: the field goes; back on OpenAI it shows the stored context again.
    assert.equal(await page.locator("textarea[name=translationContext]").count(), 0);
    await page.evaluate((s) => window.__emit("settings:updated", s), SETTINGS);
    await page.locator("textarea[name=translationContext]").waitFor();

    // The context is written on leaving the field, and only when it changed.
    const context$ = page.locator("textarea[name=translationContext]");
    await context$.focus();
    await page.locator("select[name=targetLanguage]").focus();
    await context$.fill("game menus");
    assert.deepEqual(await callsTo(page, "set_translation_context"), []);
    await page.locator("select[name=targetLanguage]").focus();
    assert.deepEqual(await waitForCalls(page, "set_translation_context"), [{ context: "game menus" }]);

    // Switches send the negated value; Emit Image takes no input while Dual Window is off.
    for (const [field, cmd, args] of [
      ["continuousMode", "set_continuous_mode", { enable: false }],
      ["subtitleMode", "set_subtitle_mode", { enable: true }],
      ["scannerHidden", "set_scanner_hidden", { checked: false }],
      ["scannerLocked", "set_scanner_locked", { checked: true }],
    ]) {
      await page.locator(`[data-setting=${field}] [role=switch]`).click();
      assert.deepEqual(await waitForCalls(page, cmd), [args], cmd);
    }
    assert.equal(await page.locator("[data-setting=emitImage] [role=switch]").isDisabled(), true);
    await page.locator("[data-setting=dualWindow] [role=switch]").click();
    assert.deepEqual(await waitForCalls(page, "set_dual_window"), [{ checked: true }]);
    await page.locator("[data-setting=emitImage] [role=switch]").click();
    assert.deepEqual(await waitForCalls(page, "set_emit_image"), [{ enable: false }]);

    // Colours go to every window as events.
    await page.locator("input[name=textColour]").evaluate((input) => {
      input.value = "#ff8000";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page.locator("input[name=backdropColour]").evaluate((input) => {
      input.value = "#ff8000";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page.locator("input[name=backdropOpacity]").fill("5");
    const emitted = (await waitForCalls(page, "shell:event.emit", 3)).map((a) => [a.event, a.payload]);
    assert.deepEqual(emitted, [
      ["text-color-changed", "#ff8000"],
      ["backdrop-color-changed", "rgba(255, 128, 0, 0.50)"],
      ["backdrop-color-changed", "rgba(255, 128, 0, 0.05)"],
    ]);
    await page.getByText("5%", { exact: true }).waitFor();

    await page.getByRole("button", { name: /Create scanner/ }).click();
    assert.deepEqual(await waitForCalls(page, "set_overlay_selection"), [{ show: true }]);
    await page.getByRole("button", { name: "Terms of Service" }).click();
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    const opened = (await waitForCalls(page, "shell:opener.open_url", 2)).map((a) => new URL(a.url).pathname);
    assert.deepEqual(opened, ["/terms", "/privacy"]);
    await page.getByRole("button", { name: "Close" }).click();
    assert.deepEqual(await waitForCalls(page, "shell:window.close"), [{ label: "Options" }]);

    // The interface language follows the select and is remembered for every window.
    await page.selectOption("select[name=uiLanguage]", "ja");
    await page.getByText("言語", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("quessaoculet.uiLanguage")), "ja");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the update section walks check, available, downloading, ready and restart", async () => {
  const { context, page } = await openOptions(SETTINGS, {
    "shell:updater.check": { hold: true }, "shell:updater.download_and_install": { hold: true },
  });
  const check = page.getByRole("button", { name: "Check for updates" });
  const release = (cmd, how, value) =>
    page.evaluate(([c, h, v]) => window.__held[c].shift()[h](v), [cmd, how, value]);
  try {
    await check.click();
    assert.equal(await page.getByRole("button", { name: "Checking…" }).isDisabled(), true);
    await release("shell:updater.check", "resolve", null);
    await page.getByText("You're up to date").waitFor();

    await check.click();
    await release("shell:updater.check", "reject", "update check failed: the update host answered 404 Not Found");
    await page.getByText("update check failed: the update host answered 404 Not Found").waitFor();

    await check.click();
    await release("shell:updater.check", "resolve", { version: "0.4.0" });
    await page.getByText("Update available: v0.4.0").waitFor();
    assert.equal(await page.getByText("update check failed", { exact: false }).count(), 0);
    await page.locator(".update-button").scrollIntoViewIfNeeded();
    await page.screenshot({ path: screenshotPath("options-update-available") });

    await page.getByRole("button", { name: "Download & install" }).click();
    assert.equal(await page.getByRole("button", { name: "Downloading…" }).isDisabled(), true);
    await release("shell:updater.download_and_install", "resolve", null);
    await page.getByText("Update installed — restart to apply").waitFor();
    assert.equal(await page.getByRole("button", { name: "Check for updates" }).count(), 0);
    await page.getByRole("button", { name: "Restart now" }).click();
    await waitForCalls(page, "shell:process.restart");

    const order = await page.evaluate(() => window.__calls.map((c) => c.cmd).filter((c) => c.includes("updater")));
    assert.deepEqual(order, ["shell:updater.check", "shell:updater.check", "shell:updater.check",
      "shell:updater.download_and_install"]);
  } finally {
    await context.close();
  }
});

test("a failed installation shows its error and a new check clears it", async () => {
  const { context, page } = await openOptions(SETTINGS, {
    "shell:updater.check": { version: "0.4.0" },
    "shell:updater.download_and_install": { reject: "update refused: the package signature does not verify" },
  });
  try {
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByRole("button", { name: "Download & install" }).click();
    await page.getByText("update refused: the package signature does not verify").waitFor();
    await page.locator(".update-error").scrollIntoViewIfNeeded();
    await page.screenshot({ path: screenshotPath("options-update-error") });
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByText("Update available: v0.4.0").waitFor();
    assert.equal(await page.getByText("signature does not verify", { exact: false }).count(), 0);
  } finally {
    await context.close();
  }
});

test("without settings the selects are placeholders and the switches are absent until focus retries", async () => {
  const { context, page } = await openOptions(SETTINGS, { request_settings: { reject: "AppManager not registered" } });
  try {
    await waitForCalls(page, "request_settings", 5);
    await page.locator(".options-select-placeholder").nth(1).waitFor();
    assert.equal(await page.locator("select[name=sourceLanguage]").count(), 0);
    assert.equal(await page.locator("[role=switch]").count(), 0);
    assert.equal(await page.locator("select[name=translationProvider]").count(), 0);
    await page.screenshot({ path: screenshotPath("options-no-settings") });

    await page.evaluate((s) => {
      window.__answers.request_settings = s;
      window.dispatchEvent(new Event("focus"));
    }, SETTINGS);
    await page.locator("select[name=sourceLanguage]").waitFor();
    assert.equal(await page.locator("[role=switch]").count(), 6);
  } finally {
    await context.close();
  }
});
