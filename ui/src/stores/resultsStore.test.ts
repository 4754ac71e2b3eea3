import { beforeEach, describe, expect, it } from "vitest";

import { freshPage } from "../testing/freshPage";
import type { FakeBridge } from "../testing/fakeBridge";
import { $results, resultsStore } from "./resultsStore";

describe("resultsStore", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    ({ bridge } = freshPage());
  });

  it("subscribes once, in order, and keeps what the pipeline sends", async () => {
    await resultsStore.initOnce();
    await resultsStore.initOnce();
    expect(bridge.commands("shell:event.listen").map((a) => a.event)).toEqual([
      "update-translation-groups",
      "update-image",
      "pipeline-running",
      "pipeline-error",
    ]);
    expect($results.get().loading).toBe(true);

    const image = "data:image/png;base64,iVBORw0KGgo+/=";
    bridge.emit("update-image", image);
    expect($results.get()).toMatchObject({ imageBase64: image, loading: false });

    const groups = [{ id: 0, x: 10, y: 18, w: 60, h: 14, text: "a b", translated_text: null, word_indices: [0, 1] }];
    bridge.emit("update-translation-groups", groups);
    bridge.emit("pipeline-running", true);
    bridge.emit("pipeline-error", "translation service returned 500");
    expect($results.get()).toMatchObject({ translationGroups: groups, pipelineRunning: true,
      pipelineError: "translation service returned 500" });

    bridge.emit("pipeline-error", null);
    expect($results.get().pipelineError).toBeNull();
    bridge.emit("pipeline-error", undefined);
    expect($results.get().pipelineError).toBeNull();
  });

  it("stops at a refused subscription and does not try again", async () => {
    bridge.refuseListen = true;
    await expect(resultsStore.initOnce()).rejects.toThrow();
    await resultsStore.initOnce();
    expect(bridge.commands("shell:event.listen")).toHaveLength(1);
  });
});
