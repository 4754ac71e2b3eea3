// The largest font size at which a text fits its box: a binary search over integer sizes, written
// against a measuring callback so the arithmetic can be checked without a browser.

export const FIT_ROUNDS = 12;

/**
 * Searches [min, max] in exactly `FIT_ROUNDS` rounds; `fits(size)` lays the text out at that size and
 * says whether it fits. The rounds go on after lo passes hi, which re-tests sizes next to the answer:
 * when not even `min` fits they test min − 1, so a text that fits only one size smaller still gets it.
 * Without any fit the result is `min` (the text is clipped).
 */
export function fitFontSize(fits: (size: number) => boolean, min: number, max: number): number {
  let lo = min;
  let hi = max;
  let best = min;
  for (let round = 0; round < FIT_ROUNDS; round++) {
    const mid = Math.floor((lo + hi) / 2);
    if (fits(mid)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}
