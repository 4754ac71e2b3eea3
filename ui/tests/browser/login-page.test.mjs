// The Login page in Debian's Chromium with a steerable stub of the shell: the Google attempt's
// generation counter drops a cancelled attempt's late answer, the mode toggle, the keyboard order and
// the legal links. E-mail sign-in against the account service is tested with the Auth emulator
// (tests/browser-cloud/).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { callsTo, controlledBridge, waitForCalls } from "./controlledBridge.mjs";
import { builtFrontEnd, launchBrowser, screenshotPath, serve, settled } from "./harness.mjs";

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

async function openLogin(answers = {}) {
  const context = await browser.newContext({ viewport: { width: 420, height: 520 }, locale: "en-US" });
  await context.addInitScript(controlledBridge, { settings: null, label: "Login" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript((a) => Object.assign(window.__answers, a), answers);
  await page.goto(`${server.origin}/index.html#/login`);
  await page.getByText("Sign in to continue").waitFor();
  // The window starts hidden; with nobody signed in the page shows it itself.
  assert.deepEqual(await waitForCalls(page, "shell:window.show"), [{ label: "Login" }]);
  return { context, page, errors };
}

const release = (page, how, value) =>
  page.evaluate(([h, v]) => window.__held.google_sign_in.shift()[h](v), [how, value]);

test("a cancelled Google attempt's late answer is dropped; the current attempt's error is shown", async () => {
  const { context, page, errors } = await openLogin({ google_sign_in: { hold: true } });
  try {
    await page.screenshot({ path: screenshotPath("login-page") });
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("button", { name: "Waiting for browser…" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Waiting for browser…" }).isDisabled(), true);
    assert.equal(await page.locator("input[name=email]").isDisabled(), true);
    await page.screenshot({ path: screenshotPath("login-waiting-for-browser") });

    await page.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await page.locator("input[name=email]").isDisabled(), false);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await waitForCalls(page, "google_sign_in", 2);

    // The first attempt answers late, with an error and then (had it succeeded) a token: both ignored.
    await release(page, "reject", "Google sign-in was denied: access_denied");
    await settled(page);
    assert.equal(await page.locator(".login-error").count(), 0);
    await page.getByRole("button", { name: "Waiting for browser…" }).waitFor();

    await release(page, "reject", "Google sign-in timed out — please try again");
    await page.getByText("Google sign-in timed out — please try again").waitFor();
    await page.getByRole("button", { name: "Continue with Google" }).waitFor();
    assert.equal(await page.locator("input[name=email]").isDisabled(), false);
    // Signed out, the page showed its own window once, and nothing else.
    assert.deepEqual(await callsTo(page, "shell:window.show"), [{ label: "Login" }]);
    await page.screenshot({ path: screenshotPath("login-error") });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a cancelled attempt that later succeeds signs nobody in", async () => {
  const { context, page } = await openLogin({ google_sign_in: { hold: true } });
  try {
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await release(page, "resolve", { oauthIdToken: null, oauthAccessToken: "late-token" });
    await settled(page);
    assert.equal(await page.locator(".login-error").count(), 0);
    assert.deepEqual(await callsTo(page, "shell:window.show"), [{ label: "Login" }]);
    await page.getByRole("button", { name: "Continue with Google" }).waitFor();
  } finally {
    await context.close();
  }
});

test("the mode toggle, the password's eye button, the keyboard order and the legal links", async () => {
  const { context, page } = await openLogin({ google_sign_in: { reject: "GOOGLE_OAUTH_CLIENT_ID not set — checked runtime and build-time .env" } });
  try {
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByText("GOOGLE_OAUTH_CLIENT_ID not set", { exact: false }).waitFor();

    await page.getByRole("button", { name: "Don't have an account? Sign up" }).click();
    assert.equal(await page.locator(".login-error").count(), 0);
    await page.getByText("Create an account").waitFor();
    await page.getByRole("button", { name: "Create account" }).waitFor();
    await page.getByRole("button", { name: "Already have an account? Sign in" }).click();
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();

    const password = page.locator("input[name=password]");
    await password.fill("secret");
    await page.getByRole("button", { name: "Show password" }).click();
    assert.equal(await password.getAttribute("type"), "text");
    await page.getByRole("button", { name: "Hide password" }).click();
    assert.equal(await password.getAttribute("type"), "password");
    await password.focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.className), "login-submit");

    // The browser's own validation stops an e-mail text that is not an address.
    await page.locator("input[name=email]").fill("not-an-address");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    assert.equal(await page.locator("input[name=email]").evaluate((e) => e.validity.valid), false);
    assert.equal(await page.locator(".login-error").count(), 0);

    await page.getByRole("button", { name: "Terms of Service" }).click();
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    const opened = (await waitForCalls(page, "shell:opener.open_url", 2)).map((a) => new URL(a.url).pathname);
    assert.deepEqual(opened, ["/terms", "/privacy"]);
  } finally {
    await context.close();
  }
});
