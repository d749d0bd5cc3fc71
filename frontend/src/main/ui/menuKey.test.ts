import { describe, expect, it } from 'vitest';
import { menuKey, type MenuState } from './menuKey';

describe('menu keys', () => {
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
    ['Escape on the closed button is left to others', closed, 'Escape', closed, 'none', false],
    ['a letter in the open list does nothing', at(1), 'x', at(1), 'none', false],
  ];
  it.each(keys)('%s', (_n, state, key, next, effect, handled) => {
    expect(menuKey(state, key, 4, 2)).toEqual({ state: next, effect, handled });
  });
});
