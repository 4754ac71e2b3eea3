// How every page starts: texts and language first, then the account listener, then the settings and
// results stores (started together, not awaited), then the first render.
import { setupTexts } from "./i18n/setup";
import { authStore } from "./stores/authStore";
import { resultsStore } from "./stores/resultsStore";
import { settingsStore } from "./stores/settingsStore";

export async function startPage(render: () => void): Promise<void> {
  await setupTexts();
  // The cloud SDK loads in its own chunk; the page renders meanwhile and the listeners follow.
  authStore.initOnce().catch(() => {});
  settingsStore.initOnce().catch(() => {});
  resultsStore.initOnce().catch(() => {});
  render();
  // For the start-up benchmark: when this page first rendered.
  performance.mark("ulmaren:rendered");
}
