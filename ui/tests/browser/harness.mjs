// Shared by the real-browser tests: a static server for the built front-end, Debian's Chromium through
// playwright-core, and a stub of the shell's page channel that records every call.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const ui = fileURLToPath(new URL("../..", import.meta.url));
export const outputDir = join(ui, "tests", "output");

const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

/** The front-end build to test: ULMAREN_UI_DIST (the CMake build's output), else a fresh build. */
export function builtFrontEnd() {
  if (process.env.ULMAREN_UI_DIST) return process.env.ULMAREN_UI_DIST;
  const out = mkdtempSync(join(tmpdir(), "ulmaren-ui-"));
  execFileSync(join(ui, "node_modules/.bin/vite"), ["build", "--logLevel", "warn"], {
    cwd: ui,
    env: { ...process.env, ULMAREN_UI_OUT_DIR: out },
    stdio: "inherit",
  });
  return out;
}

/** Serves a folder on a free loopback port; resolves to { origin, close }. */
export async function serve(root) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(root, path === "/" ? "index.html" : path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: scripts/install-deps installs chromium`);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--no-first-run", "--disable-sync", "--lang=en-US"],
  });
}

/**
 * Installed before any page script: window.__ULMAREN_IPC__ as the shell injects it, answering
 * request_settings and the app version, accepting every other call, recording all of them in
 * window.__calls; window.__emit(event, payload) plays the core sending an event. `answers` adds or
 * replaces answers ("shell:window.current" is the window's label).
 */
export function stubBridge(settings, answers = {}) {
  const calls = [];
  const listeners = new Map();
  let next = 1;
  answers = { request_settings: settings, "shell:app.version": "0.3.0", "shell:window.current": "Options",
    "shell:window.all": ["Results", "Login", "Options", "Scanner", "Overlay"], ...answers };
  Object.defineProperty(window, "__calls", { value: calls });
  Object.defineProperty(window, "__emit", {
    value: (event, payload) => {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
  });
  Object.defineProperty(window, "__ULMAREN_IPC__", {
    value: Object.freeze({
      invoke: async (cmd, args) => {
        calls.push({ cmd, args: args ?? {} });
        return cmd in answers ? answers[cmd] : null;
      },
      listen: async (event, handler) => {
        calls.push({ cmd: "shell:event.listen", args: { event } });
        listeners.set(next, { event, handler });
        return next++;
      },
      unlisten: async (id) => listeners.delete(id),
    }),
  });
}

/**
 * Resolves once the page has handled everything queued until now: promise callbacks and the renders
 * they ask for, the next frame, and the effects run after it. What has not happened by then does not
 * follow from what came before, however slow the machine.
 */
export function settled(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

export function screenshotPath(name) {
  mkdirSync(outputDir, { recursive: true });
  return join(outputDir, `${name}.png`);
}
