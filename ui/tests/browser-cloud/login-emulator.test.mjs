// The Login and Options pages in Debian's Chromium against the Auth emulator (started by
// tests/cloud/with-emulators.sh on a free port; the built pages talk to the development default
// 127.0.0.1:9099, which the browser routes to it): account creation and e-mail sign-in, their errors,
// sign-out and account deletion from Options. The shell is the steerable stub.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { callsTo, controlledBridge, waitForCalls } from "../browser/controlledBridge.mjs";
import { builtFrontEnd, launchBrowser, screenshotPath, serve } from "../browser/harness.mjs";

const emulator = process.env.ULMAREN_AUTH_EMULATOR ?? "";
const SETTINGS = {
  target_language: "en", source_language: "general", continuous_mode: true, dual_window: false,
  scanner_locked: false, scanner_hidden: true, emit_image: true, translation_provider: "openai",
  translation_context: "", subtitle_mode: false,
};

let server;
let browser;
before(async () => {
  if (!emulator) return;
  server = await serve(builtFrontEnd());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function newContext() {
  const context = await browser.newContext({ viewport: { width: 420, height: 520 }, locale: "en-US" });
  await context.route("http://127.0.0.1:9099/**", (route) =>
    route.continue({ url: route.request().url().replace("127.0.0.1:9099", emulator) }));
  await context.addInitScript(controlledBridge, { settings: SETTINGS, label: "Login" });
  return context;
}

async function openPage(context, hash, label) {
  const page = await context.newPage();
  await page.addInitScript((l) => (window.__answers["shell:window.current"] = l), label);
  await page.goto(`${server.origin}/index.html${hash}`);
  return page;
}

// Waits until the page has asked the shell to show the window `label`.
async function waitForShow(page, label) {
  await page.waitForFunction((l) => window.__calls.some((c) => c.cmd === "shell:window.show" && c.args.label === l), label);
}

// Going to Options runs after the sign-in and again when the account listener reports the user: showing
// twice is harmless. Before that, signed out, the page showed its own window.
async function expectShownOptions(page) {
  await waitForShow(page, "Options");
  const shown = await callsTo(page, "shell:window.show");
  assert.ok(shown.every((a) => a.label === "Options" || a.label === "Login"), JSON.stringify(shown));
}

async function submit(page, { email, password, signUp = false }) {
  await page.getByText("Sign in to continue").waitFor();
  if (signUp) await page.getByRole("button", { name: "Don't have an account? Sign up" }).click();
  await page.locator("input[name=email]").fill(email);
  await page.locator("input[name=password]").fill(password);
  await page.locator("input[name=password]").press("Enter");
}

const email = `login-${Date.now()}@example.com`;
const password = "secret-password";

test("creating an account and signing in show Options and hide Login; errors are shown", { skip: !emulator && "no Auth emulator (run through tests/cloud/with-emulators.sh)" }, async () => {
  const context = await newContext();
  try {
    const login = await openPage(context, "#/login", "Login");
    await submit(login, { email, password, signUp: true });
    await expectShownOptions(login);
    assert.deepEqual((await waitForCalls(login, "shell:window.hide"))[0], { label: "Login" });
    // The token follows from the account listener, which may report after the windows changed.
    await login.waitForFunction(() =>
      window.__calls.some((c) => c.cmd === "set_auth_token" && typeof c.args.token === "string" && c.args.token.length > 20));

    // The Options page of the same profile finds the user signed in and shows the account.
    const options = await openPage(context, "#/options", "Options");
    await options.getByText(email).waitFor();
    await options.locator(".delete-link").scrollIntoViewIfNeeded();
    await options.setViewportSize({ width: 460, height: 750 });
    await options.screenshot({ path: screenshotPath("options-signed-in") });

    // Sign out: the core's settings are cleared first, then Login is shown and Options hidden.
    await options.getByRole("button", { name: "Sign out" }).click();
    await waitForCalls(options, "shell:window.hide");
    const order = await options.evaluate(() => window.__calls.map((c) => c.cmd)
      .filter((c) => ["clear_local_settings", "shell:window.show", "shell:window.hide"].includes(c)));
    assert.deepEqual(order, ["clear_local_settings", "shell:window.show", "shell:window.hide"]);
    assert.deepEqual(await callsTo(options, "shell:window.show"), [{ label: "Login" }]);
    assert.deepEqual(await callsTo(options, "shell:window.hide"), [{ label: "Options" }]);
    await options.getByText(email).waitFor({ state: "detached" });
    // The Login page that signed in keeps no password for the next person at the machine.
    await login.getByText("Sign in to continue").waitFor();
    assert.equal(await login.locator("input[name=password]").inputValue(), "");
    assert.equal(await login.locator("input[name=password]").getAttribute("type"), "password");
    assert.equal(await login.locator("input[name=email]").inputValue(), email);
  } finally {
    await context.close();
  }

  const again = await newContext();
  try {
    const login = await openPage(again, "#/login", "Login");
    await submit(login, { email, password: "wrong-password" });
    await login.locator(".login-error").waitFor();
    assert.match(await login.locator(".login-error").textContent(), /auth\//);
    assert.equal(await login.locator("input[name=email]").isDisabled(), false);
    await login.screenshot({ path: screenshotPath("login-wrong-password") });

    await login.getByRole("button", { name: "Don't have an account? Sign up" }).click();
    assert.equal(await login.locator(".login-error").count(), 0);
    await login.locator("input[name=password]").fill(password);
    await login.locator("input[name=password]").press("Enter");
    await login.getByText("auth/email-already-in-use", { exact: false }).waitFor();

    await login.getByRole("button", { name: "Already have an account? Sign in" }).click();
    await login.locator("input[name=password]").press("Enter");
    await expectShownOptions(login);
  } finally {
    await again.close();
  }
});

test("with the sign-in kept, a Login page goes to Options and never shows its own window", { skip: !emulator && "no Auth emulator" }, async () => {
  const context = await newContext();
  const keeper = `kept-${Date.now()}@example.com`;
  try {
    const first = await openPage(context, "#/login", "Login");
    await submit(first, { email: keeper, password, signUp: true });
    await waitForShow(first, "Options");

    // The next start of the Login page finds the sign-in in the shared storage.
    const again = await openPage(context, "#/login", "Login");
    await waitForShow(again, "Options");
    assert.deepEqual(await callsTo(again, "shell:window.show"), [{ label: "Options" }]);
    assert.deepEqual(await callsTo(again, "shell:window.hide"), [{ label: "Login" }]);
  } finally {
    await context.close();
  }
});

test("deleting the account asks the core, deletes the account-service user and returns to Login", { skip: !emulator && "no Auth emulator" }, async () => {
  const context = await newContext();
  const doomed = `delete-${Date.now()}@example.com`;
  try {
    const login = await openPage(context, "#/login", "Login");
    await submit(login, { email: doomed, password, signUp: true });
    await waitForShow(login, "Options");

    const options = await openPage(context, "#/options", "Options");
    // The translation service is unreachable: the deletion goes on all the same.
    await options.evaluate(() => (window.__answers.delete_account = { reject: "delete account request failed" }));
    await options.getByRole("button", { name: "Delete account" }).click();
    await options.getByText("This will permanently delete your account and all data.").waitFor();
    await options.getByRole("button", { name: "Confirm delete" }).click();
    await waitForCalls(options, "shell:window.hide");
    const order = await options.evaluate(() => window.__calls.map((c) => c.cmd)
      .filter((c) => ["delete_account", "clear_local_settings", "shell:window.show", "shell:window.hide"].includes(c)));
    assert.deepEqual(order, ["delete_account", "clear_local_settings", "shell:window.show", "shell:window.hide"]);
  } finally {
    await context.close();
  }

  // The account no longer exists at the account service.
  const after = await newContext();
  try {
    const login = await openPage(after, "#/login", "Login");
    await submit(login, { email: doomed, password });
    await login.locator(".login-error").waitFor();
    // Signed out, the page showed its own window, and never Options.
    assert.deepEqual(await callsTo(login, "shell:window.show"), [{ label: "Login" }]);
  } finally {
    await after.close();
  }
});

test("a long e-mail address keeps the account row on one line at 460 px", { skip: !emulator && "no Auth emulator" }, async () => {
  const context = await newContext();
  const long = `a-rather-long-reader-address-${Date.now()}@translation-team.example-company.com`;
  try {
    const login = await openPage(context, "#/login", "Login");
    await submit(login, { email: long, password, signUp: true });
    await expectShownOptions(login);
    const options = await openPage(context, "#/options", "Options");
    await options.setViewportSize({ width: 460, height: 750 });
    const name = options.locator(".account-name");
    await name.waitFor();
    await options.locator(".delete-link").scrollIntoViewIfNeeded();
    await options.screenshot({ path: screenshotPath("options-long-email") });

    const signOut = options.getByRole("button", { name: "Sign out" });
    const [row, text, button] = await Promise.all([
      options.locator(".setting-row", { has: name }).boundingBox(), name.boundingBox(), signOut.boundingBox()]);
    const lineHeight = (locator) => locator.evaluate((e) => parseFloat(getComputedStyle(e).fontSize) * 1.6);
    // One line each, side by side, inside the page; the address ends in an ellipsis instead of wrapping.
    assert.ok(text.height < (await lineHeight(name)), `the address wraps: ${JSON.stringify(text)}`);
    assert.ok(button.height < (await lineHeight(signOut)) + 8, `"Sign out" wraps: ${JSON.stringify(button)}`);
    assert.ok(text.x + text.width <= button.x, "the address runs under the button");
    assert.ok(button.x + button.width <= row.x + row.width + 0.5, "the button leaves the row");
    assert.equal(await name.evaluate((e) => getComputedStyle(e).textOverflow), "ellipsis");
    assert.ok(await name.evaluate((e) => e.scrollWidth > e.clientWidth), "the address is cut with an ellipsis");
    assert.equal(await name.textContent(), long);

    // Under the pointer the whole address shows, wrapped beside the button, and as the tooltip.
    await name.hover();
    await options.waitForFunction(() => {
      const e = document.querySelector(".account-name");
      return e !== null && e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight;
    });
    const [whole, beside] = await Promise.all([name.boundingBox(), signOut.boundingBox()]);
    assert.ok(whole.height > (await lineHeight(name)), `the address does not wrap: ${JSON.stringify(whole)}`);
    assert.ok(whole.x + whole.width <= beside.x, "the whole address runs under the button");
    assert.equal(await name.getAttribute("title"), long);
    await options.screenshot({ path: screenshotPath("options-long-email-hover") });
  } finally {
    await context.close();
  }
});

// The Auth emulator refuses the ID tokens it issued before it restarted (its import stamps the
// accounts), and so it does after a password change: the kept sign-in survives that all the same.
test("a kept sign-in survives ID tokens the emulator no longer accepts", { skip: !emulator && "no Auth emulator" }, async () => {
  const context = await newContext();
  const kept = `kept-${Date.now()}@example.com`;
  const api = (path, body) => fetch(`http://${emulator}/identitytoolkit.googleapis.com/v1/${path}?key=demo-api-key`, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body),
  }).then((r) => r.json());
  try {
    const login = await openPage(context, "#/login", "Login");
    await submit(login, { email: kept, password, signUp: true });
    await expectShownOptions(login);
    const tokens = await waitForCalls(login, "set_auth_token", 2);
    const token = tokens.map((a) => a.token).find((t) => typeof t === "string");
    const issued = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString()).iat;
    // The stamp counts in whole seconds: change the password once a second has passed since the token.
    await login.waitForFunction((iat) => Date.now() / 1000 >= iat + 1.05, issued);
    await api("accounts:update", { idToken: token, password: "another-password" });
    assert.equal((await api("accounts:lookup", { idToken: token })).error?.message, "TOKEN_EXPIRED");
    await login.close();

    // Started again: the kept user is there, with a token the emulator takes, and Login goes to Options.
    const again = await openPage(context, "#/login", "Login");
    await expectShownOptions(again);
    await again.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_auth_token" && typeof c.args.token === "string"));
    const fresh = (await callsTo(again, "set_auth_token")).map((a) => a.token).find((t) => typeof t === "string");
    assert.ok(fresh && fresh !== token, "a new ID token reached the core");
    assert.ok((await api("accounts:lookup", { idToken: fresh })).users?.length === 1);
  } finally {
    await context.close();
  }
});

// The stored user record: its local-storage key and what IndexedDB (where earlier versions kept it) holds.
async function keptSignIn(page) {
  return page.evaluate(async () => {
    const key = Object.keys(localStorage).find((k) => k.startsWith("firebase:authUser:")) ?? null;
    const inIndexedDb = await new Promise((resolve) => {
      const open = indexedDB.open("firebaseLocalStorageDb", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("firebaseLocalStorage", { keyPath: "fbase_key" });
      open.onsuccess = () => {
        const all = open.result.transaction("firebaseLocalStorage").objectStore("firebaseLocalStorage").getAll();
        all.onsuccess = () => { open.result.close(); resolve(all.result.map((r) => r.fbase_key)); };
      };
    });
    return { key, inIndexedDb };
  });
}

test("the sign-in is kept in local storage, reaches other windows, and one kept in IndexedDB is taken over", { skip: !emulator && "no Auth emulator" }, async () => {
  const context = await newContext();
  const reader = `storage-${Date.now()}@example.com`;
  try {
    const login = await openPage(context, "#/login", "Login");
    await submit(login, { email: reader, password, signUp: true });
    await expectShownOptions(login);
    const stored = await keptSignIn(login);
    assert.ok(stored.key, "the user record is in local storage");
    assert.deepEqual(stored.inIndexedDb, []);

    // A sign-out in Options reaches the Login window, which hands the core no token any more.
    const options = await openPage(context, "#/options", "Options");
    await options.locator(".account-name").waitFor();
    await options.getByRole("button", { name: "Sign out" }).click();
    await login.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_auth_token" && c.args.token === null));
    assert.equal((await keptSignIn(login)).key, null);
    await options.close();
    await login.close();

    // As an earlier version left it: signed in, the record in IndexedDB only. A page started now is
    // signed in, and the record has moved to local storage.
    const earlier = await openPage(context, "#/login", "Login");
    await submit(earlier, { email: reader, password });
    await earlier.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith("firebase:authUser:")));
    await earlier.evaluate(async () => {
      const key = Object.keys(localStorage).find((k) => k.startsWith("firebase:authUser:"));
      const value = JSON.parse(localStorage.getItem(key));
      await new Promise((resolve, reject) => {
        const open = indexedDB.open("firebaseLocalStorageDb", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("firebaseLocalStorage", { keyPath: "fbase_key" });
        open.onsuccess = () => {
          const put = open.result.transaction("firebaseLocalStorage", "readwrite").objectStore("firebaseLocalStorage")
            .put({ fbase_key: key, value });
          put.onsuccess = () => { open.result.close(); resolve(); };
          put.onerror = () => reject(put.error);
        };
      });
      localStorage.removeItem(key);
    });
    await earlier.close();
    const again = await openPage(context, "#/login", "Login");
    await expectShownOptions(again);
    const moved = await keptSignIn(again);
    assert.ok(moved.key, "the record is in local storage again");
    assert.deepEqual(moved.inIndexedDb, []);
  } finally {
    await context.close();
  }
});
