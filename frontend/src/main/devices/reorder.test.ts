import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { translateIn, type Translate } from '../../shared/i18n';
import { createReorder, dropTarget, edgeScrollDelta, moveBy, placeBefore, type CardBox } from './reorder';
import { deferred } from '../state/fixtures.test-support';

const t: Translate = (k, p) => translateIn('en', k, p);

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function setup(ids = ['a', 'b', 'c', 'd']) {
  const order = { ids: [...ids] };
  const said: string[] = [];
  const saves: string[][] = [];
  const focused: string[] = [];
  let mayStart = true;
  let pending: ReturnType<typeof deferred<void>> | null = null;
  const r = createReorder({
    t,
    shownOrder: () => [...order.ids],
    aliasOf: (id) => id.toUpperCase(),
    mayStart: () => mayStart,
    save: (o) => {
      saves.push(o);
      pending = deferred<void>();
      return pending.promise;
    },
    announce: (s) => said.push(s),
    focusHandle: (id) => {
      focused.push(id);
    },
  });
  const shown = () => r.orderOverride(get(r.state)) ?? order.ids;
  return {
    r,
    order,
    said,
    saves,
    focused,
    shown,
    setMayStart: (v: boolean) => (mayStart = v),
    settleSave: async (error?: unknown) => {
      if (error === undefined) pending!.resolve(undefined);
      else pending!.reject(error);
      await flush();
    },
  };
}

// Cards 40 px high from y = 0, in the order shown now, without the dragged one.
const boxes = (order: string[], dragged: string): CardBox[] =>
  order.map((id, i) => ({ id, top: i * 40, bottom: i * 40 + 40 })).filter((b) => b.id !== dragged);

describe('reorder helpers', () => {
  it.each([
    [10, 'b'],
    [59, 'b'],
    [61, 'c'],
    [500, null],
  ])('a pointer at y %d drops before %j', (y, before) => {
    expect(dropTarget(y, boxes(['a', 'b', 'c'], 'a'))).toBe(before);
  });

  it('places and moves ids, never past either end', () => {
    expect(placeBefore(['a', 'b', 'c'], 'a', 'c')).toEqual(['b', 'a', 'c']);
    expect(placeBefore(['a', 'b', 'c'], 'a', null)).toEqual(['b', 'c', 'a']);
    expect(placeBefore(['a', 'b', 'c'], 'c', 'a')).toEqual(['c', 'a', 'b']);
    expect(moveBy(['a', 'b', 'c'], 'b', -1)).toEqual(['b', 'a', 'c']);
    expect(moveBy(['a', 'b', 'c'], 'a', -1)).toBeNull();
    expect(moveBy(['a', 'b', 'c'], 'c', 1)).toBeNull();
  });

  it.each([
    [100, -12],
    [147, -12],
    [148, 0],
    [300, 0],
    [352, 0],
    [353, 12],
  ])('scrolls near the edges: y %d -> %d', (y, delta) => {
    expect(edgeScrollDelta(y, 100, 400)).toBe(delta);
  });
});

describe('keyboard reorder', () => {
  it('picks up, moves with announcements, drops and saves the whole order, then refocuses the handle', async () => {
    const s = setup();
    expect(s.r.handleKey('b', ' ')).toBe(true);
    expect(s.r.handleKey('b', 'ArrowDown')).toBe(true);
    expect(s.r.handleKey('b', 'ArrowDown')).toBe(true);
    expect(s.shown()).toEqual(['a', 'c', 'd', 'b']);
    // Not past the end: no move, no announcement.
    s.r.handleKey('b', 'ArrowDown');
    s.r.handleKey('b', 'ArrowUp');
    expect(s.said).toEqual([
      'Picked up "B"; use the up and down arrow keys',
      '"B" moved to position 3 of 4',
      '"B" moved to position 4 of 4',
      '"B" moved to position 3 of 4',
    ]);
    s.r.handleKey('b', 'Enter');
    expect(s.saves).toEqual([['a', 'c', 'b', 'd']]);
    // While the save runs the dropped order stays on screen and no new reorder starts.
    expect(get(s.r.state).saving).toBe(true);
    expect(s.shown()).toEqual(['a', 'c', 'b', 'd']);
    expect(s.r.handleKey('a', ' ')).toBe(true);
    expect(get(s.r.state).session).toBeNull();
    await s.settleSave();
    expect(s.said.at(-1)).toBe('"B" is now at position 3 of 4');
    expect(s.focused.at(-1)).toBe('b');
    expect(get(s.r.state)).toMatchObject({ saving: false, savingOrder: null, error: '' });
  });

  it('ends without saving on an unchanged drop, Escape, Tab and leaving the handle', async () => {
    const cases: [string, (s: ReturnType<typeof setup>) => void, string | null][] = [
      ['unchanged drop', (s) => s.r.handleKey('a', ' '), 'Reorder cancelled'],
      ['moved back and dropped', (s) => (s.r.handleKey('a', 'ArrowDown'), s.r.handleKey('a', 'ArrowUp'), s.r.handleKey('a', 'Enter')), 'Reorder cancelled'],
      ['Escape', (s) => (s.r.handleKey('a', 'ArrowDown'), s.r.handleKey('a', 'Escape')), 'Reorder cancelled'],
      ['Tab', (s) => (s.r.handleKey('a', 'ArrowDown'), s.r.handleKey('a', 'Tab')), null],
      ['blur', (s) => s.r.handleBlur('a'), null],
    ];
    for (const [name, act, last] of cases) {
      const s = setup();
      s.r.handleKey('a', ' ');
      const before = s.said.length;
      act(s);
      await flush();
      expect(s.saves, name).toEqual([]);
      expect(get(s.r.state).session, name).toBeNull();
      expect(s.shown(), name).toEqual(['a', 'b', 'c', 'd']);
      const spoken = s.said.slice(before).filter((x) => !x.includes('moved'));
      expect(spoken, name).toEqual(last === null ? [] : [last]);
    }
  });

  it('lets Tab move the focus on; keys of a handle that holds nothing are not swallowed', () => {
    const s = setup();
    s.r.handleKey('a', ' ');
    expect(s.r.handleKey('a', 'Tab')).toBe(false);
    expect(s.r.handleKey('b', 'ArrowDown')).toBe(false);
  });

  it('picking up another card drops the first silently', () => {
    const s = setup();
    s.r.handleKey('a', ' ');
    s.r.handleKey('a', 'ArrowDown');
    s.r.handleKey('c', 'Enter');
    expect(get(s.r.state).session).toMatchObject({ id: 'c', order: ['a', 'b', 'c', 'd'] });
    expect(s.said.at(-1)).toBe('Picked up "C"; use the up and down arrow keys');
    expect(s.saves).toEqual([]);
  });

  it('ignores a blur of the handle while the page moves the card', async () => {
    const s = setup();
    let release!: () => void;
    const r = createReorder({
      t,
      shownOrder: () => ['a', 'b'],
      aliasOf: (id) => id,
      mayStart: () => true,
      save: async () => {},
      announce: () => {},
      focusHandle: (id) => {
        // The handle loses the focus while its card moves, and gets it back once drawn.
        r.handleBlur(id);
        return new Promise<void>((res) => (release = res));
      },
    });
    r.handleKey('a', ' ');
    r.handleKey('a', 'ArrowDown');
    expect(get(r.state).session?.order).toEqual(['b', 'a']);
    release();
    await flush();
    r.handleBlur('a');
    expect(get(r.state).session).toBeNull();
    expect(s.saves).toEqual([]);
  });

  it('does not start when the page forbids it', () => {
    const s = setup();
    s.setMayStart(false);
    s.r.handleKey('a', ' ');
    expect(get(s.r.state).session).toBeNull();
    expect(s.said).toEqual([]);
  });

  it('is cancelled when the set of devices changes, but not when only their order does', () => {
    const s = setup();
    s.r.handleKey('a', ' ');
    s.r.devicesChanged(['d', 'c', 'b', 'a']);
    expect(get(s.r.state).session).not.toBeNull();
    s.r.devicesChanged(['a', 'b', 'c', 'd', 'new']);
    expect(get(s.r.state).session).toBeNull();
    expect(s.said.at(-1)).toBe('The device list changed; the reorder was cancelled');
  });

  it('shows a failed save as text and goes back to the order shown before', async () => {
    const s = setup();
    s.r.handleKey('a', ' ');
    s.r.handleKey('a', 'ArrowDown');
    s.r.handleKey('a', ' ');
    await s.settleSave({ code: 'device.notFound', detail: 'x' });
    expect(get(s.r.state).error).toBe('Device not found: x');
    expect(s.shown()).toEqual(['a', 'b', 'c', 'd']);
    expect(s.said.filter((x) => x.includes('is now'))).toEqual([]);
    // The next save clears the error.
    s.r.handleKey('a', ' ');
    s.r.handleKey('a', 'ArrowDown');
    s.r.handleKey('a', ' ');
    expect(get(s.r.state).error).toBe('');
  });
});

describe('pointer reorder', () => {
  function drag(s: ReturnType<typeof setup>, id: string, path: [number, number][], pointerId = 1) {
    const [x0, y0] = path[0];
    const captured = s.r.pointerDown(id, pointerId, 0, x0, y0);
    for (const [x, y] of path.slice(1)) s.r.pointerMove(pointerId, x, y, () => boxes(s.shown(), id));
    return captured;
  }

  it('moves the card under the pointer once past 5 px and saves the new order on release', async () => {
    const s = setup();
    expect(drag(s, 'a', [[10, 20], [10, 24], [10, 70], [10, 110]])).toBe(true);
    expect(get(s.r.state).session?.pointer).toMatchObject({ active: true, dropBefore: 'd' });
    expect(s.shown()).toEqual(['b', 'c', 'a', 'd']);
    s.r.pointerUp(1);
    expect(s.saves).toEqual([['b', 'c', 'a', 'd']]);
    await s.settleSave();
    expect(s.said).toEqual(['"A" is now at position 3 of 4']);
    // A pointer drop gives no focus back: the pointer has it.
    expect(s.focused).toEqual([]);
  });

  it('drops at the end when the pointer is below every card', () => {
    const s = setup();
    drag(s, 'b', [[0, 60], [0, 400]]);
    s.r.pointerUp(1);
    expect(s.saves).toEqual([['a', 'c', 'd', 'b']]);
  });

  it('saves nothing for a move under 5 px, a drop at its own place, or another button', () => {
    const short = setup();
    drag(short, 'a', [[10, 20], [13, 23]]);
    expect(get(short.r.state).session?.pointer?.active).toBe(false);
    short.r.pointerUp(1);
    const home = setup();
    // Boxes are read live: once b sits after c, c's middle is at 60.
    drag(home, 'b', [[0, 60], [0, 110], [0, 50]]);
    expect(home.shown()).toEqual(['a', 'b', 'c', 'd']);
    home.r.pointerUp(1);
    const right = setup();
    expect(right.r.pointerDown('a', 1, 2, 0, 0)).toBe(false);
    for (const s of [short, home, right]) {
      expect(s.saves).toEqual([]);
      expect(get(s.r.state).session).toBeNull();
      expect(s.said).toEqual([]);
    }
  });

  it('ends without saving on a cancelled pointer, a lost window focus or Escape', () => {
    const cases: [string, (s: ReturnType<typeof setup>) => void, string[]][] = [
      ['pointer cancelled', (s) => s.r.pointerCancel(1), []],
      ['window blur', (s) => s.r.windowBlur(), []],
      ['Escape', (s) => expect(s.r.escape()).toBe(true), ['Reorder cancelled']],
    ];
    for (const [name, end, said] of cases) {
      const s = setup();
      drag(s, 'a', [[0, 20], [0, 110]]);
      end(s);
      s.r.pointerUp(1);
      expect(s.saves, name).toEqual([]);
      expect(s.shown(), name).toEqual(['a', 'b', 'c', 'd']);
      expect(s.said, name).toEqual(said);
    }
  });

  it('follows only the pointer that pressed', () => {
    const s = setup();
    drag(s, 'a', [[0, 20], [0, 110]], 7);
    s.r.pointerMove(8, 0, 400, () => boxes(s.shown(), 'a'));
    s.r.pointerUp(8);
    expect(s.saves).toEqual([]);
    s.r.pointerUp(7);
    expect(s.saves).toEqual([['b', 'c', 'a', 'd']]);
  });

  it('a press ends a keyboard pick-up first', () => {
    const s = setup();
    s.r.handleKey('c', ' ');
    s.r.handleKey('c', 'ArrowUp');
    drag(s, 'a', [[0, 20]]);
    expect(get(s.r.state).session).toMatchObject({ mode: 'pointer', id: 'a', order: ['a', 'b', 'c', 'd'] });
  });
});
