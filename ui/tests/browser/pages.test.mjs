// The built front-end in Debian's Chromium with a stub of the shell's page channel: every route renders
// its page, the page starts its stores through the bridge, and the language follows other windows.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { builtFrontEnd, launchBrowser, screenshotPath, serve, stubBridge } from "./harness.mjs";

const SETTINGS = {
  target_language: "de", source_language: "general", continuous_mode: true, dual_window: false,
  scanner_locked: false, scanner_hidden: true, emit_image: true, translation_provider: "openai",
  translation_context: "", subtitle_mode: false,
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

async function openPage(context, hash) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html${hash}`);
  await page.waitForFunction(() => document.querySelector("[data-page]")).catch(() => {});
  return { page, errors };
}

const calls = (page) => page.evaluate(() => window.__calls);

const ROUTES = [
  { hash: "", page: "Results", transparent: true, text: null, translationView: true },
  { hash: "#/selector", page: "Scanner", transparent: true, text: null, translationView: true },
  { hash: "#/overlay", page: "Overlay", transparent: true, text: "Drag to select. Press Esc to cancel." },
  { hash: "#/options", page: "Options", transparent: false, text: "Version 0.3.0" },
  { hash: "#/login", page: "Login", transparent: false, text: "Sign in to continue" },
];

for (const route of ROUTES) {
  test(`${route.page} page renders and starts its stores through the bridge`, async () => {
    const context = await browser.newContext({ viewport: { width: 460, height: 420 }, locale: "en-US" });
    await context.addInitScript(stubBridge, SETTINGS);
    const { page, errors } = await openPage(context, route.hash);
    try {
      assert.equal(await page.getAttribute("[data-page]", "data-page"), route.page);
      assert.equal(await page.evaluate(() => document.body.dataset.route), route.page);
      if (route.text) await page.getByText(route.text, { exact: true }).waitFor();
      // Every window's document is transparent; only what a page paints shows.
      for (const selector of ["html", "body", "#root"])
        assert.equal(await page.$eval(selector, (e) => getComputedStyle(e).backgroundColor), "rgba(0, 0, 0, 0)");

      // The stores asked for the settings, subscribed to the core's events, and the account listener
      // told the core that nobody is signed in. The translation view follows the colours the Options
      // page sends: it subscribes in an effect, after the first paint, which the account listener (in
      // the cloud chunk) may come before.
      const colours = route.translationView ? ["backdrop-color-changed", "text-color-changed"] : [];
      const expected = [...colours, "pipeline-error", "pipeline-error", "pipeline-running", "settings:updated",
        "update-image", "update-translation-groups"].sort();
      await page.waitForFunction(
        (count) => window.__calls.some((c) => c.cmd === "set_auth_token" && c.args.token === null) &&
          window.__calls.filter((c) => c.cmd === "shell:event.listen").length >= count,
        expected.length,
      );
      const made = await calls(page);
      assert.ok(made.some((c) => c.cmd === "request_settings"));
      const listened = made.filter((c) => c.cmd === "shell:event.listen").map((c) => c.args.event).sort();
      assert.deepEqual(listened, expected);
      assert.deepEqual(errors, []);
      await page.screenshot({ path: screenshotPath(`page-${route.page}`), omitBackground: route.transparent });
    } finally {
      await context.close();
    }
  });
}

test("Results shows what the core sends; Options shows the core's settings", async () => {
  const context = await browser.newContext({ viewport: { width: 800, height: 300 }, locale: "en-US" });
  await context.addInitScript(stubBridge, SETTINGS);
  try {
    const { page: results } = await openPage(context, "");
    await results.waitForFunction(() => window.__calls.filter((c) => c.cmd === "shell:event.listen").length >= 4);
    await results.evaluate(() => {
      window.__emit("pipeline-running", true);
      window.__emit("update-translation-groups", [
        { id: 0, x: 10, y: 18, w: 60, h: 14, text: "Hallo Welt", translated_text: "Hello world", word_indices: [0, 1] },
      ]);
    });
    await results.getByText("Hello world").waitFor();
    await results.screenshot({ path: screenshotPath("results-with-groups"), omitBackground: true });

    const { page: options } = await openPage(context, "#/options");
    const target = options.locator("select[name=targetLanguage]");
    await options.waitForFunction(() => document.querySelector("select[name=targetLanguage]")?.value === "de");
    await options.evaluate((s) => window.__emit("settings:updated", { ...s, target_language: "ja" }), SETTINGS);
    await options.waitForFunction(() => document.querySelector("select[name=targetLanguage]")?.value === "ja");
    assert.equal(await target.inputValue(), "ja");
  } finally {
    await context.close();
  }
});

test("a language chosen in one window reaches the others without a reload", async () => {
  const context = await browser.newContext({ viewport: { width: 420, height: 520 }, locale: "de-AT" });
  await context.addInitScript(stubBridge, SETTINGS);
  try {
    const { page: login } = await openPage(context, "#/login");
    const { page: overlay } = await openPage(context, "#/overlay");
    // First run: the system's de-AT gives German, and "de" is stored.
    await login.getByText("Melde dich an, um fortzufahren").waitFor();
    assert.equal(await login.evaluate(() => localStorage.getItem("quessaoculet.uiLanguage")), "de");

    // Japanese chosen with the Options window's own select: Options switches by itself and stores the
    // choice; the other documents hear it through storage.
    const { page: options } = await openPage(context, "#/options");
    await options.locator("select[name=uiLanguage]").selectOption("ja");
    await options.getByText("言語", { exact: true }).waitFor();
    assert.equal(await options.locator("select[name=uiLanguage]").inputValue(), "ja");
    assert.equal(await options.evaluate(() => localStorage.getItem("quessaoculet.uiLanguage")), "ja");
    await login.getByText("続けるにはサインインしてください").waitFor();
    await overlay.getByText("ドラッグして選択します。Esc キーでキャンセルします。").waitFor();
    // The legal text keeps its two links.
    assert.deepEqual(await login.$$eval(".login-legal button", (links) => links.map((a) => a.textContent)), ["利用規約", "プライバシーポリシー"]);
    await login.screenshot({ path: screenshotPath("login-ja") });
  } finally {
    await context.close();
  }
});
