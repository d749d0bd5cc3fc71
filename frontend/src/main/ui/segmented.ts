// Logic of the segmented control: keyboard moves between enabled options, and when the
// indicator behind the active option slides rather than jumps.

export interface SegmentOption {
  value: string;
  label: string;
  disabled?: boolean;
}

/** Time after a press, click or key on the group within which a change of the active option animates. */
export const SLIDE_WINDOW_MS = 250;

/**
 * The index a key moves to from `from` (the active index, or -1): arrows step to the next
 * enabled option in their direction without wrapping, Home and End go to the first and last
 * enabled one. Null for other keys or when there is nowhere to go.
 */
export function keyTarget(options: readonly SegmentOption[], from: number, key: string): number | null {
  const enabled = (i: number) => i >= 0 && i < options.length && !options[i].disabled;
  const scan = (start: number, step: number): number | null => {
    for (let i = start; i >= 0 && i < options.length; i += step) if (enabled(i)) return i;
    return null;
  };
  let target: number | null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      target = scan(from + 1, 1);
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      target = from < 0 ? scan(options.length - 1, -1) : scan(from - 1, -1);
      break;
    case 'Home':
      target = scan(0, 1);
      break;
    case 'End':
      target = scan(options.length - 1, -1);
      break;
    default:
      return null;
  }
  return target === from ? null : target;
}

/** Whether a change of the active option now slides: only shortly after the user acted on the group, and never with reduced motion. */
export function shouldSlide(lastInteractionAt: number | null, now: number, reducedMotion: boolean): boolean {
  if (reducedMotion || lastInteractionAt === null) return false;
  const since = now - lastInteractionAt;
  return since >= 0 && since <= SLIDE_WINDOW_MS;
}

export type IndicatorState = 'hidden' | 'dimmed' | 'shown';

/** Hidden without an active option, half transparent when the active option is disabled. */
export function indicatorState(options: readonly SegmentOption[], value: string): IndicatorState {
  const active = options.find((o) => o.value === value);
  if (!active) return 'hidden';
  return active.disabled ? 'dimmed' : 'shown';
}
