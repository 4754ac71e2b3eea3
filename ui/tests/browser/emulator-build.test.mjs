// What the Auth emulator needs stays in builds made for it: a build configured for a real cloud project
// carries none of it, and the emulator build, with the SDK at its pinned version, still refreshes the
// kept sign-in's token at start-up (through a private method of the SDK's persistence).
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { build } from "vite";

import { callsTo, controlledBridge } from "./controlledBridge.mjs";
import { builtFrontEnd, launchBrowser, serve } from "./harness.mjs";

const ui = fileURLToPath(new URL("../..", import.meta.url));
// A name only the emulator's persistence uses; it survives minification as a property name.
const EMULATOR_MARK = "keptAtStart";

const scripts = (dist) =>
  readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js")).map((f) => readFileSync(join(dist, "assets", f), "utf8"));
const emulatorBuild = (dist) => scripts(dist).some((s) => s.includes("127.0.0.1:9099"));

let dist;
let server;
let browser;
before(async () => {
  dist = builtFrontEnd();
  if (!emulatorBuild(dist)) return;
  server = await serve(dist);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test("the SDK is pinned to one exact version, the one installed", () => {
  const wanted = JSON.parse(readFileSync(join(ui, "package.json"), "utf8")).dependencies.firebase;
  const installed = JSON.parse(readFileSync(join(ui, "node_modules/firebase/package.json"), "utf8")).version;
  assert.match(wanted, /^\d+\.\d+\.\d+$/, `firebase is not pinned: "${wanted}"`);
  assert.equal(installed, wanted);
});

test("a build for a real cloud project carries none of the emulator's code", async () => {
  const out = mkdtempSync(join(tmpdir(), "ulmaren-ui-project-"));
  const settings = { VITE_FIREBASE_PROJECT_ID: "ulmaren-real", VITE_FIREBASE_API_KEY: "real-key",
    VITE_FIREBASE_AUTH_DOMAIN: "ulmaren-real.firebaseapp.com" };
  const saved = { ...process.env };
  Object.assign(process.env, settings);
  delete process.env.VITE_FIREBASE_AUTH_EMULATOR;
  try {
    await build({ root: ui, configFile: join(ui, "vite.config.ts"), logLevel: "warn", build: { outDir: out } });
  } finally {
    for (const key of Object.keys(settings)) if (saved[key] === undefined) delete process.env[key]; else process.env[key] = saved[key];
    if (saved.VITE_FIREBASE_AUTH_EMULATOR !== undefined) process.env.VITE_FIREBASE_AUTH_EMULATOR = saved.VITE_FIREBASE_AUTH_EMULATOR;
  }
  const built = scripts(out);
  assert.ok(built.some((s) => s.includes("ulmaren-real")), "the build did not take the project's settings");
  assert.equal(built.filter((s) => s.includes(EMULATOR_MARK)).length, 0, "the emulator's persistence ships in a real project's build");
});

test("the emulator build refreshes a kept sign-in's token first", async (t) => {
  if (!browser) return t.skip("the front-end was built for a cloud project, not for the emulators");
  assert.ok(scripts(dist).some((s) => s.includes(EMULATOR_MARK)), "the emulator build lacks its persistence");
  const context = await browser.newContext({ viewport: { width: 420, height: 520 }, locale: "en-US" });
  try {
    // The Auth emulator played by the browser's router: every call refused, and noted.
    const paths = [];
    await context.route("http://127.0.0.1:9099/**", (route) => {
      paths.push(new URL(route.request().url()).pathname);
      return route.fulfill({ status: 400, contentType: "application/json", headers: { "access-control-allow-origin": "*" },
        body: JSON.stringify({ error: { code: 400, message: "USER_DISABLED" } }) });
    });
    await context.addInitScript(controlledBridge, { settings: null, label: "Login" });
    // A sign-in kept from an earlier run, whose ID token is still good for an hour.
    await context.addInitScript(() => {
      localStorage.setItem("firebase:authUser:demo-api-key:[DEFAULT]", JSON.stringify({
        uid: "kept-uid", email: "kept@example.com", emailVerified: false, isAnonymous: false, providerData: [],
        stsTokenManager: { refreshToken: "kept-refresh", accessToken: "kept-access", expirationTime: Date.now() + 3_600_000 },
        createdAt: "1", lastLoginAt: "1", apiKey: "demo-api-key", appName: "[DEFAULT]",
      }));
    });
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html#/login`);
    // Refused, the kept sign-in is dropped and the page shows its own window for a new one.
    await page.getByText("Sign in to continue").waitFor();
    assert.ok(paths.some((p) => p.includes("securetoken.googleapis.com")), `no token refresh, only: ${paths.join(", ")}`);
    assert.deepEqual(await callsTo(page, "set_auth_token"), [{ token: null }]);
  } finally {
    await context.close();
  }
});
