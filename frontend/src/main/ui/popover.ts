// Arithmetic of the help popover: how far to shift the panel sideways so that it stays inside
// the window, given where it would land unshifted.

/** Horizontal shift (negative: to the left) that keeps [left, left + width] within margin of the edges. */
export function shiftIntoView(left: number, width: number, viewportWidth: number, margin = 8): number {
  const overRight = left + width - (viewportWidth - margin);
  if (overRight > 0) {
    // Never push the start edge past the left margin, even for a panel wider than the window.
    return -Math.min(overRight, Math.max(0, left - margin));
  }
  if (left < margin) return margin - left;
  return 0;
}
