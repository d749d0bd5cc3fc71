import { describe, expect, it } from 'vitest';
import { menuKey, menuPlacement, sortChoice, sortOptions, type MenuState } from './sortMenu';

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

  const closed: MenuState = { open: false, active: 0 };
  const at = (active: number): MenuState => ({ open: true, active });
  // state, key -> next state, effect, swallowed; four options, the selected one is 2
  const keys: [string, MenuState, string, MenuState, string, boolean][] = [
    ['Enter opens at the selected option', closed, 'Enter', at(2), 'none', true],
    ['Space opens', closed, ' ', at(2), 'none', true],
    ['ArrowDown opens', closed, 'ArrowDown', at(2), 'none', true],
    ['Home opens at the first', closed, 'Home', at(0), 'none', true],
    ['ArrowUp opens at the last', closed, 'ArrowUp', at(3), 'none', true],
    ['End opens at the last', closed, 'End', at(3), 'none', true],
    ['a letter on the closed button does nothing', closed, 'a', closed, 'none', false],
    ['ArrowDown moves', at(1), 'ArrowDown', at(2), 'none', true],
    ['ArrowDown wraps', at(3), 'ArrowDown', at(0), 'none', true],
    ['ArrowUp wraps', at(0), 'ArrowUp', at(3), 'none', true],
    ['Home jumps', at(2), 'Home', at(0), 'none', true],
    ['End jumps', at(1), 'End', at(3), 'none', true],
    ['Enter chooses', at(1), 'Enter', { open: false, active: 1 }, 'choose', true],
    ['Space chooses', at(3), ' ', { open: false, active: 3 }, 'choose', true],
    ['Escape closes and returns focus', at(1), 'Escape', { open: false, active: 1 }, 'closeAndFocus', true],
    ['Tab closes and lets the focus go', at(1), 'Tab', { open: false, active: 1 }, 'close', false],
  ];
  it.each(keys)('%s', (_n, state, key, next, effect, handled) => {
    expect(menuKey(state, key, 4, 2)).toEqual({ state: next, effect, handled });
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
