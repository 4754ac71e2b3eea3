// Fits run together: the searches of every text that needs one advance round by round, all sizes of a
// round are set before any is measured, so a round costs one layout for all boxes instead of one per
// box. Each box is laid out on its own (CSS containment), so its answer is the one a search of it alone
// would find.
import { FitSearch } from "./fit";

export interface FitRequest {
  /** The box the text must fit (its client size) ... */
  outer: HTMLElement;
  /** ... and the element whose font size is searched (its scroll size). */
  inner: HTMLElement;
  min: number;
  max: number;
  done(best: number, width: number, height: number): void;
}

/** Counts for the benchmark: forced layouts (rounds) and the box layouts in them. */
export const fitStats = { rounds: 0, boxLayouts: 0 };

const pending = new Map<HTMLElement, FitRequest>();
let scheduled = false;

/** Fits this text before the next paint, together with every other fit asked for until then. */
export function requestFit(request: FitRequest): void {
  pending.set(request.inner, request);
  if (!scheduled) {
    scheduled = true;
    queueMicrotask(flushFits);
  }
}

/** Forgets a fit that was asked for (the box is gone). */
export function cancelFit(inner: HTMLElement): void {
  pending.delete(inner);
}

/** Runs every fit asked for, now. */
export function flushFits(): void {
  scheduled = false;
  const requests = [...pending.values()].filter((r) => r.inner.isConnected);
  pending.clear();
  if (requests.length === 0) return;
  const searches = requests.map((r) => new FitSearch(r.min, r.max));
  // Read once the first sizes are set: the box does not depend on its text, and a new box is then
  // never laid out at a size no round asked for.
  let sizes: { width: number; height: number }[] | null = null;
  for (;;) {
    const round = requests.flatMap((r, i) => {
      const size = searches[i]!.nextSize();
      return size === null ? [] : [{ r, i, size }];
    });
    if (round.length === 0) break;
    fitStats.rounds++;
    fitStats.boxLayouts += round.length;
    // All writes, then all reads: one layout per round for every box in it.
    for (const { r, size } of round) r.inner.style.fontSize = `${size}px`;
    sizes ??= requests.map((r) => ({ width: r.outer.clientWidth, height: r.outer.clientHeight }));
    for (const { r, i } of round) {
      const { width, height } = sizes[i]!;
      searches[i]!.report(r.inner.scrollHeight <= height && r.inner.scrollWidth <= width);
    }
  }
  sizes ??= requests.map((r) => ({ width: r.outer.clientWidth, height: r.outer.clientHeight }));
  requests.forEach((r, i) => {
    r.inner.style.fontSize = `${searches[i]!.best}px`;
    r.done(searches[i]!.best, sizes[i]!.width, sizes[i]!.height);
  });
}
