import { describe, expect, it } from 'vitest';
import { closedState, placeList, roomAround, selectKey, typeAhead, type SelectState } from './select';

describe('list placement', () => {
  it.each<[string, number, number, number, boolean, number]>([
    // name, room below, room above, list height -> up, height
    ['room below for the whole list', 400, 100, 200, false, 200],
    ['little below, more above', 150, 500, 300, true, 300],
    ['little below but above is no better', 150, 120, 300, false, 138],
    ['less than the list below yet at least the preferred room', 300, 700, 400, false, 288],
    ['the list fits below even though the room is under the preferred room', 150, 600, 100, false, 100],
    ['tiny room still gets the floor height', 40, 30, 300, false, 76],
    ['above is capped by its own room', 100, 212, 500, true, 200],
  ])('%s', (_name, below, above, list, up, height) => {
    expect(placeList(below, above, list)).toEqual({ up, height });
  });
});

describe('room around the button', () => {
  it.each<[string, { top: number; bottom: number } | null, { below: number; above: number }]>([
    ['the window alone', null, { below: 500, above: 300 }],
    ['a scrolling body inside the window', { top: 100, bottom: 600 }, { below: 270, above: 200 }],
    ['a box reaching past the window edges', { top: -50, bottom: 2000 }, { below: 500, above: 300 }],
  ])('%s', (_name, clip, room) => {
    expect(roomAround({ top: 300, bottom: 330 }, clip, 830)).toEqual(room);
  });
});

const labels = ['mp4', 'mkv', 'm4a', 'mka', 'opus', 'aac', 'flac', 'wav'];

function press(state: SelectState, key: string, chosen = 0, now = 0) {
  return selectKey(state, { key }, labels, chosen, now);
}

const openAt = (active: number): SelectState => ({ ...closedState(), open: true, active });

describe('keys on a closed select', () => {
  it.each<[string, number, number]>([
    ['Enter', 2, 2],
    [' ', 2, 2],
    ['ArrowDown', 2, 2],
    ['ArrowDown', -1, 0],
    ['Home', 5, 0],
    ['ArrowUp', 2, 7],
    ['End', 0, 7],
  ])('%j with option %i chosen opens on option %i', (key, chosen, active) => {
    const out = press(closedState(), key, chosen);
    expect(out.handled).toBe(true);
    expect(out.state.open).toBe(true);
    expect(out.state.active).toBe(active);
    expect(out.choose).toBeUndefined();
  });

  it('a printable character opens the list and starts type-ahead from the chosen option', () => {
    const out = press(closedState(), 'a', 0, 1000);
    expect(out.state).toMatchObject({ open: true, active: 5, prefix: 'a' });
  });

  it('a character that matches nothing still opens, on the chosen option', () => {
    expect(press(closedState(), 'z', 3).state).toMatchObject({ open: true, active: 3 });
  });

  it.each(['Tab', 'Escape', 'Shift', 'F5'])('%s leaves a closed select alone', (key) => {
    const out = press(closedState(), key);
    expect(out.handled).toBe(false);
    expect(out.state.open).toBe(false);
  });

  it('a character typed with a modifier is a shortcut, not type-ahead', () => {
    expect(selectKey(closedState(), { key: 'a', ctrlKey: true }, labels, 0, 0).handled).toBe(false);
  });
});

describe('keys on an open select', () => {
  it.each<[string, number, number]>([
    ['ArrowDown', 3, 4],
    ['ArrowDown', 7, 0],
    ['ArrowUp', 3, 2],
    ['ArrowUp', 0, 7],
    ['Home', 5, 0],
    ['End', 2, 7],
  ])('%s from option %d moves to %d', (key, from, to) => {
    const out = press(openAt(from), key);
    expect(out.handled).toBe(true);
    expect(out.state).toMatchObject({ open: true, active: to });
  });

  it.each(['Enter', ' '])('%j chooses the current option and closes', (key) => {
    const out = press(openAt(4), key);
    expect(out.choose).toBe(4);
    expect(out.state.open).toBe(false);
    expect(out.handled).toBe(true);
  });

  it('Escape closes and gives the focus back to the button without choosing', () => {
    const out = press(openAt(4), 'Escape');
    expect(out).toMatchObject({ focusButton: true, handled: true });
    expect(out.choose).toBeUndefined();
    expect(out.state.open).toBe(false);
  });

  it('Tab closes and lets the focus move on', () => {
    const out = press(openAt(4), 'Tab');
    expect(out.state.open).toBe(false);
    expect(out.handled).toBe(false);
    expect(out.focusButton).toBeUndefined();
  });

  it('a list without options moves nowhere and chooses nothing', () => {
    const s = { ...closedState(), open: true, active: -1 };
    expect(selectKey(s, { key: 'ArrowDown' }, [], -1, 0).state.active).toBe(-1);
    expect(selectKey(s, { key: 'Enter' }, [], -1, 0).choose).toBeUndefined();
  });
});

describe('type-ahead', () => {
  const run = (keys: [string, number][], start: SelectState = openAt(0)) => {
    let s = start;
    const seen: number[] = [];
    for (const [ch, at] of keys) {
      s = typeAhead(s, ch, labels, at);
      seen.push(s.active);
    }
    return { state: s, seen };
  };

  it('one letter walks through the options that start with it, from the next one', () => {
    // mp4 is current: "m" goes to mkv, m4a, mka, then wraps to mp4.
    expect(run([['m', 0], ['m', 1000], ['m', 2000], ['m', 3000]]).seen).toEqual([1, 2, 3, 0]);
  });

  it('letters typed within the pause build a prefix, searched from the current option', () => {
    expect(run([['m', 0], ['k', 300], ['a', 600]]).seen).toEqual([1, 1, 3]);
  });

  it('a pause longer than the type-ahead window starts a new prefix', () => {
    const { state, seen } = run([['f', 0], ['w', 701]]);
    expect(seen).toEqual([6, 7]);
    expect(state.prefix).toBe('w');
  });

  it('exactly at the window the prefix still grows', () => {
    expect(run([['o', 0], ['p', 700]]).state.prefix).toBe('op');
  });

  it('matching ignores case and a prefix without a match keeps the current option', () => {
    expect(typeAhead(openAt(0), 'W', labels, 0).active).toBe(7);
    expect(typeAhead(openAt(2), 'x', labels, 0).active).toBe(2);
  });
});
