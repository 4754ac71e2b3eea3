// The page the translation-view benchmark drives: renders TranslationView with generated groups and
// times the render until every fit is done and the layout settled. Fits and the re-renders they cause
// run as microtasks, before the next paint; the timing waits for them without waiting for a frame.
import { render } from "preact";

import { TranslationView } from "../src/components/translation-view";
import { fitStats } from "../src/components/translation-view/fitBatch";
import type { TranslationGroup } from "../src/stores/types";
import "../src/styles/global.css";

const WORDS = ("the quick brown fox jumps over a lazy dog while translated subtitles scroll past the window " +
  "and every box must show its text at the largest size that still fits inside").split(" ");

/** Deterministic groups over a 1280 x 720 capture: texts of 1 to `maxWords` words in boxes of varied size. */
function makeGroups(count: number, maxWords: number, seed: number): TranslationGroup[] {
  let state = seed;
  const next = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
  return Array.from({ length: count }, (_, id) => {
    const words = 1 + Math.floor(next() * maxWords);
    const text = Array.from({ length: words }, () => WORDS[Math.floor(next() * WORDS.length)]).join(" ");
    return {
      id, x: Math.floor(next() * 1100), y: Math.floor(next() * 650), w: 40 + Math.floor(next() * 260),
      h: 14 + Math.floor(next() * 80), text, translated_text: text, word_indices: [id],
    };
  });
}

const root = document.getElementById("root")!;

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await null;
}

interface Timed {
  ms: number;
  /** Forced layouts of the fits, and box layouts in them. */
  rounds: number;
  boxLayouts: number;
}

async function timed(groups: TranslationGroup[]): Promise<Timed> {
  const before = { ...fitStats };
  const start = performance.now();
  render(<TranslationView imageSrc="" groups={groups} hideImage />, root);
  await settle();
  void root.offsetHeight;
  const ms = performance.now() - start;
  return { ms, rounds: fitStats.rounds - before.rounds, boxLayouts: fitStats.boxLayouts - before.boxLayouts };
}

declare global {
  interface Window {
    runBench(count: number, changed: number, maxWords: number, seed: number): Promise<{ first: Timed; update: Timed; sizes: number }>;
  }
}

window.runBench = async (count, changed, maxWords, seed) => {
  render(null, root);
  await settle();
  const groups = makeGroups(count, maxWords, seed);
  const first = await timed(groups);
  const next = groups.map((g, i) => (i % Math.floor(count / changed) === 0 && i / Math.floor(count / changed) < changed
    ? { ...g, translated_text: `${g.translated_text} (updated ${seed})` } : g));
  const update = await timed(next);
  // How many different sizes the fits chose: a benchmark whose texts all end at one size measures little.
  const sizes = new Set([...root.querySelectorAll<HTMLElement>(".autofit-text")].map((e) => e.style.fontSize)).size;
  return { first, update, sizes };
};
