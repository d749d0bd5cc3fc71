import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createNoticeStack, noticeClosable, noticeRegion, type NoticeKind } from './notices';

describe('dialog notice stack', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const texts = (s: ReturnType<typeof createNoticeStack>) => get(s.notices).map((n) => n.text);

  it.each<[NoticeKind, number]>([
    ['success', 4000],
    ['error', 6000],
    ['info', 6000],
    ['warning', 6000],
  ])('a %s notice leaves after %i ms', async (kind, ms) => {
    const s = createNoticeStack();
    s.show(kind, 'done');
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(texts(s)).toEqual(['done']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts(s)).toEqual([]);
  });

  it('showing the same notice again raises its refresh counter and restarts its time', async () => {
    const s = createNoticeStack();
    s.show('success', 'Defaults restored');
    await vi.advanceTimersByTimeAsync(3000);
    s.show('success', 'Defaults restored');
    expect(get(s.notices)).toEqual([{ id: 1, kind: 'success', text: 'Defaults restored', refresh: 1 }]);
    await vi.advanceTimersByTimeAsync(3999);
    expect(texts(s)).toEqual(['Defaults restored']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts(s)).toEqual([]);
  });

  it('the same text of another kind is a notice of its own', () => {
    const s = createNoticeStack();
    s.show('success', 'x');
    s.show('error', 'x');
    expect(get(s.notices).map((n) => n.kind)).toEqual(['success', 'error']);
  });

  it('keeps the last three; a dropped notice loses its timer', async () => {
    const s = createNoticeStack();
    for (const t of ['a', 'b', 'c', 'd']) s.show('info', t);
    expect(texts(s)).toEqual(['b', 'c', 'd']);
    expect(vi.getTimerCount()).toBe(3);
    s.show('info', 'a');
    expect(texts(s)).toEqual(['c', 'd', 'a']);
    expect(get(s.notices).map((n) => n.id)).toEqual([3, 4, 5]);
  });

  it('showing it again returns the same id; a notice of another kind keeps its own time', async () => {
    const s = createNoticeStack();
    const id = s.show('success', 'Saved');
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.show('success', 'Saved')).toBe(id);
    s.show('warning', 'Saved');
    expect(get(s.notices).map((x) => [x.kind, x.refresh])).toEqual([
      ['success', 1],
      ['warning', 0],
    ]);
    await vi.advanceTimersByTimeAsync(3999);
    expect(get(s.notices).map((x) => x.id)).toContain(id);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(s.notices).map((x) => x.kind)).toEqual(['warning']);
  });

  it('a dropped notice’s timer can no longer remove a later one; all timers end with their notices', async () => {
    const s = createNoticeStack();
    ['a', 'b', 'c', 'd'].forEach((text) => s.show('error', text));
    expect(texts(s)).toEqual(['b', 'c', 'd']);
    expect(s.show('error', '')).toBeNull();
    expect(texts(s)).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(6000);
    expect(texts(s)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('pausing stops the time and resuming goes on with what was left', async () => {
    const s = createNoticeStack();
    s.show('error', 'bad');
    const id = get(s.notices)[0].id;
    await vi.advanceTimersByTimeAsync(2000);
    s.pause(id);
    s.pause(id);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(texts(s)).toEqual(['bad']);
    s.resume(id);
    s.resume(id);
    await vi.advanceTimersByTimeAsync(3999);
    expect(texts(s)).toEqual(['bad']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts(s)).toEqual([]);
  });

  it('a paused notice shown again stays paused with its whole time ahead', async () => {
    const s = createNoticeStack();
    s.show('success', 'ok');
    const id = get(s.notices)[0].id;
    await vi.advanceTimersByTimeAsync(3500);
    s.pause(id);
    s.show('success', 'ok');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(texts(s)).toEqual(['ok']);
    s.resume(id);
    await vi.advanceTimersByTimeAsync(3999);
    expect(texts(s)).toEqual(['ok']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts(s)).toEqual([]);
  });

  it('dismissing and clearing drop the notices and their timers', () => {
    const s = createNoticeStack();
    s.show('info', 'a');
    s.show('error', 'b');
    s.dismiss(get(s.notices)[0].id);
    expect(texts(s)).toEqual(['b']);
    expect(vi.getTimerCount()).toBe(1);
    s.clear();
    expect(texts(s)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('an empty text shows nothing', () => {
    const s = createNoticeStack();
    s.show('error', '');
    expect(texts(s)).toEqual([]);
  });

  it.each<[NoticeKind, 'alert' | 'status', boolean]>([
    ['error', 'alert', true],
    ['success', 'status', false],
    ['info', 'status', true],
    ['warning', 'status', true],
  ])('a %s notice sits in the %s region, closable: %s', (kind, region, closable) => {
    expect(noticeRegion(kind)).toBe(region);
    expect(noticeClosable(kind)).toBe(closable);
  });
});
