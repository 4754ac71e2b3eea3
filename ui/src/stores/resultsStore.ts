// What the pipeline last sent: translation groups, the captured image, whether a run is working and
// the last error.
import { listen } from "../shell/shell";
import { releaseOnUnload } from "./lifetime";
import { createStore, patch } from "./store";
import type { TranslationGroup } from "./types";

export interface ResultsState {
  translationGroups: TranslationGroup[];
  /** The update-image payload as received: a PNG data URL, usable as an image source. */
  imageBase64: string | undefined;
  loading: boolean;
  pipelineRunning: boolean;
  pipelineError: string | null;
}

export const INITIAL_RESULTS: ResultsState = {
  translationGroups: [],
  imageBase64: undefined,
  loading: true,
  pipelineRunning: false,
  pipelineError: null,
};

export const $results = createStore<ResultsState>(INITIAL_RESULTS);

let initialised = false;

/**
 * Subscribes to the four pipeline events, one after the other. A refused subscription (the Overlay
 * window) ends here with its error; the flag stays set, so nothing is retried.
 */
async function initOnce(): Promise<void> {
  if (initialised) return;
  initialised = true;
  const subscribe = async <T>(event: string, apply: (payload: T) => void) =>
    releaseOnUnload(await listen<T>(event, (e) => apply(e.payload)));

  await subscribe<TranslationGroup[]>("update-translation-groups", (groups) =>
    patch($results, { translationGroups: groups, loading: false }),
  );
  await subscribe<string>("update-image", (image) => patch($results, { imageBase64: image, loading: false }));
  await subscribe<boolean>("pipeline-running", (running) => patch($results, { pipelineRunning: running }));
  await subscribe<string | null | undefined>("pipeline-error", (error) =>
    patch($results, { pipelineError: error ?? null }),
  );
}

export const resultsStore = { $state: $results, initOnce };

/** Test support: a fresh page's state. */
export function resetResultsStoreForTests(): void {
  initialised = false;
  $results.set(INITIAL_RESULTS);
}
