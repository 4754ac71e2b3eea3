// Times TranslationView in Debian's Chromium: the first render of 50 groups with every text fitted,
// and an update that changes 5 texts, for texts of up to 8 words (a line of a game or subtitle) and of
// up to 24 words (paragraphs). Prints the 10th percentile, median, 90th percentile and maximum of many
// rounds, and how many forced layouts the fits took.
// Usage: node bench/translation-view.mjs [rounds]
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser, serve } from "../tests/browser/harness.mjs";

const ui = fileURLToPath(new URL("..", import.meta.url));
const rounds = Number(process.argv[2] ?? 200);
const out = mkdtempSync(join(tmpdir(), "ulmaren-bench-"));
execFileSync(join(ui, "node_modules/.bin/vite"), ["build", "--config", "bench/vite.config.ts", "--logLevel", "warn"], {
  cwd: ui, env: { ...process.env, ULMAREN_UI_OUT_DIR: out }, stdio: "inherit",
});

const server = await serve(out);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(`${server.origin}/translation-view.html`);
  await page.waitForFunction(() => typeof window.runBench === "function");
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return `p10 ${at(0.1).toFixed(2)} ms, median ${at(0.5).toFixed(2)} ms, p90 ${at(0.9).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
  };
  for (const maxWords of [8, 24]) {
    const run = (seed) => page.evaluate(([w, s]) => window.runBench(50, 5, w, s), [maxWords, seed]);
    for (let i = 0; i < 20; i++) await run(i + 1000); // warm-up
    const first = [];
    const update = [];
    const sizes = [];
    const layouts = { first: [], update: [] };
    for (let i = 0; i < rounds; i++) {
      const r = await run(i + 1);
      first.push(r.first.ms);
      update.push(r.update.ms);
      layouts.first.push([r.first.rounds, r.first.boxLayouts]);
      layouts.update.push([r.update.rounds, r.update.boxLayouts]);
      sizes.push(r.sizes);
    }
    console.log(`texts of 1 to ${maxWords} words (${Math.min(...sizes)} to ${Math.max(...sizes)} different fitted sizes per round)`);
    const mean = (pairs, k) => (pairs.reduce((n, p) => n + p[k], 0) / pairs.length).toFixed(1);
    const counts = (pairs, boxes) =>
      `${mean(pairs, 0)} forced layouts, ${(mean(pairs, 1) / boxes).toFixed(1)} per box on average`;
    console.log(`  50 groups, first render with fit: ${stats(first)}; ${counts(layouts.first, 50)}`);
    console.log(`  update changing 5 texts:          ${stats(update)}; ${counts(layouts.update, 5)}`);
  }
  console.log(`rounds: ${rounds}; load average: ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} cores`);
} finally {
  await browser.close();
  await server.close();
}
