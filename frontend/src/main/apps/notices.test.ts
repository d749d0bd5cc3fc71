import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createNotices } from './notices';

describe('dialog notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['success', 4000],
    ['warning', 6000],
    ['error', 6000],
  ] as const)('a %s notice leaves after %i ms', async (kind, ms) => {
    const n = createNotices();
    n.push(kind, 'text');
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(get(n.notices)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(n.notices)).toEqual([]);
  });

  it('the same kind and text refreshes the one shown and starts its time again; another kind is a new notice', async () => {
    const n = createNotices();
    const id = n.push('success', 'Saved');
    await vi.advanceTimersByTimeAsync(3000);
    expect(n.push('success', 'Saved')).toBe(id);
    n.push('warning', 'Saved');
    expect(get(n.notices).map((x) => [x.kind, x.refresh])).toEqual([
      ['success', 1],
      ['warning', 0],
    ]);
    await vi.advanceTimersByTimeAsync(3999);
    expect(get(n.notices).map((x) => x.id)).toContain(id);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(n.notices).map((x) => x.kind)).toEqual(['warning']);
  });

  it('keeps the last three; a dropped notice’s timer can no longer remove a later one', async () => {
    const n = createNotices();
    ['a', 'b', 'c', 'd'].forEach((text) => n.push('error', text));
    expect(get(n.notices).map((x) => x.text)).toEqual(['b', 'c', 'd']);
    n.push('error', '');
    expect(get(n.notices)).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(6000);
    expect(get(n.notices)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('pausing keeps the time left; dismissing and clearing stop the timers', async () => {
    const n = createNotices();
    const id = n.push('success', 'one')!;
    await vi.advanceTimersByTimeAsync(1000);
    n.pause(id);
    n.pause(id);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(get(n.notices)).toHaveLength(1);
    n.resume(id);
    n.resume(id);
    await vi.advanceTimersByTimeAsync(2999);
    expect(get(n.notices)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(n.notices)).toEqual([]);
    const other = n.push('warning', 'two')!;
    n.push('error', 'three');
    n.dismiss(other);
    expect(get(n.notices).map((x) => x.text)).toEqual(['three']);
    n.clear();
    expect(get(n.notices)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
