// Front-end start-up in Debian's Chromium with a stub bridge: for each page, the time from navigation
// start to its first render (the "ulmaren:rendered" mark) and the JavaScript heap after the account
// listener started, as medians over several loads; and the sizes of the built chunks.
// Usage: node bench/pages.bench.mjs [runs]   (ULMAREN_UI_DIST picks a ready build)
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";

import { builtFrontEnd, launchBrowser, serve, stubBridge } from "../tests/browser/harness.mjs";

const runs = Number(process.argv[2] ?? 10);
const SETTINGS = { target_language: "en", source_language: "general", continuous_mode: true, dual_window: false,
  scanner_locked: false, scanner_hidden: true, emit_image: true, translation_provider: "openai",
  translation_context: "", subtitle_mode: false };
const ROUTES = { Results: "", Scanner: "#/selector", Overlay: "#/overlay", Options: "#/options", Login: "#/login" };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dist = builtFrontEnd();
for (const file of readdirSync(join(dist, "assets")))
  console.log(`chunk ${file}: ${(statSync(join(dist, "assets", file)).size / 1000).toFixed(1)} kB`);

const server = await serve(dist);
const browser = await launchBrowser();
try {
  for (const [name, hash] of Object.entries(ROUTES)) {
    const rendered = [];
    const heap = [];
    for (let i = 0; i < runs; i++) {
      const context = await browser.newContext({ locale: "en-US" });
      await context.addInitScript(stubBridge, SETTINGS);
      const page = await context.newPage();
      await page.goto(`${server.origin}/index.html${hash}`);
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_auth_token"), null, { timeout: 15_000 });
      rendered.push(await page.evaluate(() => performance.getEntriesByName("ulmaren:rendered")[0].startTime));
      heap.push(await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0));
      await context.close();
    }
    console.log(`${name}: first render ${median(rendered).toFixed(1)} ms after navigation start, ` +
      `JS heap ${(median(heap) / 1e6).toFixed(1)} MB (median of ${runs})`);
  }
} finally {
  await browser.close();
  await server.close();
}
