import { describe, expect, it } from 'vitest';
import { indicatorState, keyTarget, shouldSlide, SLIDE_WINDOW_MS, type SegmentOption } from './segmented';

const opts = (...disabled: boolean[]): SegmentOption[] => disabled.map((d, i) => ({ value: `v${i}`, label: `L${i}`, disabled: d }));

describe('segmented keys', () => {
  const cases: [string, SegmentOption[], number, string, number | null][] = [
    ['right steps to the next', opts(false, false, false), 0, 'ArrowRight', 1],
    ['down steps to the next', opts(false, false, false), 0, 'ArrowDown', 1],
    ['right skips a disabled option', opts(false, true, false), 0, 'ArrowRight', 2],
    ['right at the end stays', opts(false, false), 1, 'ArrowRight', null],
    ['right before only disabled ones stays', opts(false, true, true), 0, 'ArrowRight', null],
    ['left steps back over a disabled one', opts(false, true, false), 2, 'ArrowLeft', 0],
    ['left at the start stays', opts(false, false), 0, 'ArrowLeft', null],
    ['home: first enabled', opts(true, false, false), 2, 'Home', 1],
    ['end: last enabled', opts(false, false, true), 0, 'End', 1],
    ['home when already first', opts(false, false), 0, 'Home', null],
    ['none active, right: first enabled', opts(true, false), -1, 'ArrowRight', 1],
    ['none active, left: last enabled', opts(false, false, true), -1, 'ArrowLeft', 1],
    ['other keys do nothing', opts(false, false), 0, 'Enter', null],
  ];
  for (const [name, options, from, key, expected] of cases) it(name, () => expect(keyTarget(options, from, key)).toBe(expected));
});

describe('segmented indicator', () => {
  it('slides only within the window after an interaction and never with reduced motion', () => {
    const cases: [number | null, number, boolean, boolean][] = [
      [1000, 1000, false, true],
      [1000, 1000 + SLIDE_WINDOW_MS, false, true],
      [1000, 1000 + SLIDE_WINDOW_MS + 1, false, false],
      [1000, 1100, true, false],
      [null, 1000, false, false],
      [2000, 1000, false, false],
    ];
    for (const [at, now, reduced, slide] of cases) expect(shouldSlide(at, now, reduced), `${at} ${now} ${reduced}`).toBe(slide);
  });

  it('is hidden without an active option and dimmed on a disabled one', () => {
    const options = opts(false, true);
    expect(indicatorState(options, 'v0')).toBe('shown');
    expect(indicatorState(options, 'v1')).toBe('dimmed');
    expect(indicatorState(options, 'nope')).toBe('hidden');
  });
});
