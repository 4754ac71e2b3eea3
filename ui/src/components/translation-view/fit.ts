// The largest font size at which a text fits its box: a binary search over integer sizes, written
// against measurements so the arithmetic can be checked without a browser.

export const FIT_ROUNDS = 12;

/**
 * One search over [min, max] in exactly `FIT_ROUNDS` rounds. The rounds go on after lo passes hi, which
 * re-tests sizes next to the answer: when not even `min` fits they test min − 1, so a text that fits
 * only one size smaller still gets it. Without any fit the result is `min` (the text is clipped).
 *
 * A layout gives the same answer for the same size, so a size is measured once: `nextSize` plays the
 * rounds whose size was already measured and returns the next size that needs a layout (null when all
 * rounds are played); `report` takes whether the text fitted at it.
 */
export class FitSearch {
  private lo: number;
  private hi: number;
  private round = 0;
  private readonly measured = new Map<number, boolean>();
  best: number;

  constructor(min: number, max: number) {
    this.lo = min;
    this.hi = max;
    this.best = min;
  }

  nextSize(): number | null {
    for (;;) {
      if (this.round >= FIT_ROUNDS) return null;
      const mid = this.mid();
      const known = this.measured.get(mid);
      if (known === undefined) return mid;
      this.play(mid, known);
    }
  }

  report(fits: boolean): void {
    const mid = this.mid();
    this.measured.set(mid, fits);
    this.play(mid, fits);
  }

  /** Sizes laid out so far. */
  get layouts(): number {
    return this.measured.size;
  }

  private mid(): number {
    return Math.floor((this.lo + this.hi) / 2);
  }

  private play(mid: number, fits: boolean): void {
    if (fits) {
      this.best = mid;
      this.lo = mid + 1;
    } else {
      this.hi = mid - 1;
    }
    this.round++;
  }
}

/** The search for one text: `fits(size)` lays it out at that size and says whether it fits. */
export function fitFontSize(fits: (size: number) => boolean, min: number, max: number): number {
  const search = new FitSearch(min, max);
  for (let size = search.nextSize(); size !== null; size = search.nextSize()) search.report(fits(size));
  return search.best;
}
