import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setupTexts } from "../i18n/setup";
import { $results } from "../stores";
import { patch } from "../stores/store";
import { freshPage } from "../testing/freshPage";
import { PipelineSpinner } from "./PipelineSpinner";

describe("PipelineSpinner", () => {
  beforeEach(async () => {
    freshPage();
    await setupTexts();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const spinner = (c: Element) => c.querySelector(".spinner")!;
  const running = (on: boolean) => act(() => patch($results, { pipelineRunning: on }));
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it("never shows a run shorter than 300 ms, and shows a long one from 300 ms until its end", async () => {
    const { container } = render(<PipelineSpinner size="large" />);
    expect(spinner(container).className).toBe("spinner spinner-large spinner-hidden");

    await running(true);
    await advance(250);
    await running(false);
    await advance(1000);
    expect(spinner(container).classList.contains("spinner-hidden")).toBe(true);

    await running(true);
    await advance(299);
    expect(spinner(container).classList.contains("spinner-hidden")).toBe(true);
    expect(container.querySelector(".pipeline-loading-indicator")!.getAttribute("title")).toBeNull();
    await advance(1);
    expect(spinner(container).className).toBe("spinner spinner-large");
    expect(container.querySelector(".pipeline-loading-indicator")!.getAttribute("title")).toBe("Translating…");
    await advance(1700);
    expect(spinner(container).classList.contains("spinner-hidden")).toBe(false);
    await running(false);
    expect(spinner(container).classList.contains("spinner-hidden")).toBe(true);
  });

  it("starts the delay again for the next run", async () => {
    const { container } = render(<PipelineSpinner size="small" />);
    await running(true);
    await advance(400);
    await running(false);
    await running(true);
    await advance(200);
    expect(spinner(container).className).toBe("spinner spinner-hidden");
    await advance(100);
    expect(spinner(container).className).toBe("spinner");
  });
});
