import { describe, expect, it } from 'vitest';
import { lockAfterKey, placeLockAfterList, type MenuState } from './lockAfterMenu';

const N = 9;
const closed: MenuState = { open: false, active: -1 };
const at = (active: number): MenuState => ({ open: true, active });

describe('lock-after drop-down keys', () => {
  it.each([
    // key, current value's index, entry it opens on
    ['Enter', 4, 4],
    [' ', 4, 4],
    ['ArrowDown', 4, 4],
    ['ArrowUp', 4, 4],
    ['Home', 4, 4],
    ['End', 4, 4],
    ['Enter', -1, 0],
    [' ', -1, 0],
    ['ArrowDown', -1, 0],
    ['Home', -1, 0],
    ['ArrowUp', -1, 8],
    ['End', -1, 8],
  ])('closed, %j with the value at %i opens on entry %i', (key, current, want) => {
    expect(lockAfterKey(closed, key, N, current)).toEqual({ state: at(want), handled: true });
  });

  it.each(['a', 'Escape', 'Tab', 'ArrowLeft'])('closed, %j does nothing', (key) => {
    expect(lockAfterKey(closed, key, N, 2)).toEqual({ state: closed, handled: false });
  });

  it.each([
    ['ArrowDown', 3, 4],
    ['ArrowDown', 8, 0],
    ['ArrowUp', 3, 2],
    ['ArrowUp', 0, 8],
    ['Home', 5, 0],
    ['End', 2, 8],
  ])('open on %j from entry %i moves to %i', (key, from, want) => {
    expect(lockAfterKey(at(from), key, N, 1)).toEqual({ state: at(want), handled: true });
  });

  it.each(['Enter', ' '])('open, %j chooses the highlighted entry and closes', (key) => {
    expect(lockAfterKey(at(6), key, N, 1)).toEqual({ state: { open: false, active: 6 }, choose: 6, handled: true });
  });

  it('open, Escape closes with the focus back on the button; Tab closes and lets the focus move on', () => {
    expect(lockAfterKey(at(6), 'Escape', N, 1)).toEqual({ state: { open: false, active: 6 }, focusButton: true, handled: true });
    expect(lockAfterKey(at(6), 'Tab', N, 1)).toEqual({ state: { open: false, active: 6 }, handled: false });
  });
});

describe('lock-after list placement', () => {
  it.each([
    // room below, room above, content height -> up, height
    [400, 100, 300, false, 300],
    [200, 600, 300, false, 200],
    [150, 600, 300, true, 300],
    [150, 100, 300, false, 150],
    [100, 120, 90, false, 90],
    [80, 120, 90, true, 90],
    [40, 60, 300, true, 76],
    [40, 30, 300, false, 76],
    [50, 500, 40, false, 40],
  ])('below %i, above %i, content %i: up %s, height %i', (below, above, content, up, height) => {
    expect(placeLockAfterList(below, above, content)).toEqual({ up, height });
  });
});
