import { describe, expect, it } from 'vitest';
import { menuPlacement, sortChoice, sortOptions } from './sortMenu';

const list = (sortMode: string, directions = { status: 'asc', name: 'desc', lastConnected: 'desc' }) => ({ sortMode, directions });

describe('sort menu', () => {
  it('lists the four modes, the directed ones with their direction', () => {
    expect(sortOptions(list('manual')).map((o) => [o.mode, o.direction])).toEqual([
      ['manual', null],
      ['status', 'asc'],
      ['name', 'desc'],
      ['lastConnected', 'desc'],
    ]);
  });

  it.each([
    ['another mode', list('manual'), 'name', { command: 'set_device_sort_mode', args: { mode: 'name' } }],
    ['manual again', list('manual'), 'manual', null],
    ['the same directed mode flips it', list('name'), 'name', { command: 'set_device_sort_direction', args: { mode: 'name', direction: 'asc' } }],
    ['status flips to descending', list('status'), 'status', { command: 'set_device_sort_direction', args: { mode: 'status', direction: 'desc' } }],
    ['an unknown saved mode counts as manual', list('bogus'), 'manual', null],
  ] as const)('%s', (_n, l, mode, expected) => {
    expect(sortChoice(l, mode)).toEqual(expected);
  });

  it.each([
    ['room below', 400, 300, 180, false, 388],
    ['little room below, more above', 150, 300, 180, true, 288],
    ['little room below but the list fits', 150, 300, 100, false, 138],
    ['room below under the list but not under 160', 180, 400, 200, false, 168],
    ['little room on both sides, below is larger', 120, 60, 180, false, 108],
    ['never under 76 px', 40, 20, 180, false, 76],
  ])('%s', (_n, below, above, height, up, maxHeight) => {
    expect(menuPlacement(below, above, height)).toEqual({ up, maxHeight });
  });
});
