import { describe, expect, it } from 'vitest';
import { derived, get, writable } from './store';

describe('stores', () => {
  it('notify once on subscription and synchronously on every change, equal values included', () => {
    const s = writable({ n: 1 });
    const seen: number[] = [];
    const un = s.subscribe((v) => seen.push(v.n));
    expect(seen).toEqual([1]);
    const same = { n: 2 };
    s.set(same);
    s.set(same);
    s.update((v) => ({ n: v.n + 1 }));
    expect(seen).toEqual([1, 2, 2, 3]);
    un();
    s.set({ n: 9 });
    expect(seen).toEqual([1, 2, 2, 3]);
    expect(get(s)).toEqual({ n: 9 });
  });

  it('derived stores follow every source in order', () => {
    const a = writable(1);
    const b = writable(10);
    const sum = derived([a, b], ([x, y]) => x + y);
    const seen: number[] = [];
    sum.subscribe((v) => seen.push(v));
    a.set(2);
    b.set(20);
    expect(seen).toEqual([11, 12, 22]);
    expect(get(sum)).toBe(22);
  });

  it('a subscriber that unsubscribes another during notification does not break the loop', () => {
    const s = writable(0);
    const seen: string[] = [];
    let unB: () => void = () => {};
    s.subscribe((v) => {
      seen.push(`a${v}`);
      if (v === 1) unB();
    });
    unB = s.subscribe((v) => seen.push(`b${v}`));
    s.set(1);
    expect(seen).toEqual(['a0', 'b0', 'a1']);
  });
});
