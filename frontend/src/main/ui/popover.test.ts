import { describe, expect, it } from 'vitest';
import { shiftIntoView } from './popover';

describe('help popover shift', () => {
  const cases: [string, number, number, number][] = [
    ['fits: no shift', 100, 300, 0],
    ['over the right edge: back inside the margin', 800, 300, -(800 + 300 - 992)],
    ['exactly at the margin: no shift', 692, 300, 0],
    ['left of the margin: pushed right', 2, 300, 6],
    ['wider than the window: start edge kept at the margin', 100, 1200, -92],
  ];
  for (const [name, left, width, shift] of cases) it(name, () => expect(shiftIntoView(left, width, 1000)).toBe(shift));
});
