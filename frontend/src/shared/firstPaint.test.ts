import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstPaint, showAtFirstPaint } from './firstPaint';

type Entry = { name: string };
let deliver: (entries: Entry[]) => void = () => {};
let disconnected = 0;

beforeEach(() => {
  vi.useFakeTimers();
  disconnected = 0;
  vi.stubGlobal(
    'PerformanceObserver',
    class {
      constructor(cb: (list: { getEntries(): Entry[] }) => void) {
        deliver = (entries) => cb({ getEntries: () => entries });
      }
      observe() {}
      disconnect() {
        disconnected++;
      }
    },
  );
  vi.stubGlobal('performance', { getEntriesByType: () => [] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('showAtFirstPaint', () => {
  it('waits for the paint, then at most 150 ms for a zoom that never settles, and shows once', async () => {
    const show = vi.fn(() => Promise.resolve());
    const done = showAtFirstPaint({ zoom: new Promise(() => {}), show, log: () => {} });
    await vi.advanceTimersByTimeAsync(1000);
    expect(show).not.toHaveBeenCalled();
    deliver([{ name: 'first-paint' }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(show).not.toHaveBeenCalled();
    deliver([{ name: 'first-contentful-paint' }]);
    deliver([{ name: 'first-contentful-paint' }]);
    await vi.advanceTimersByTimeAsync(149);
    expect(show).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(show).toHaveBeenCalledTimes(1);
    expect(disconnected).toBe(1);
  });

  it('shows at once when the zoom has settled, also when it failed; a failed show is logged', async () => {
    const logs: string[] = [];
    const show = vi.fn(() => Promise.reject(new Error('hidden')));
    const done = showAtFirstPaint({ zoom: Promise.reject(new Error('zoom')), show, log: (m) => logs.push(m) });
    deliver([{ name: 'first-contentful-paint' }]);
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(show).toHaveBeenCalledTimes(1);
    expect(logs).toEqual(['显示窗口失败（将由兜底期限显示）']);
  });

  it('takes a paint recorded before it started observing', async () => {
    vi.stubGlobal('performance', { getEntriesByType: () => [{ name: 'first-contentful-paint' }] });
    const show = vi.fn(() => Promise.resolve());
    await Promise.all([showAtFirstPaint({ zoom: Promise.resolve(), show, log: () => {} }), vi.advanceTimersByTimeAsync(0)]);
    expect(show).toHaveBeenCalledTimes(1);
  });
});

describe('afterFirstPaint', () => {
  it('runs the work once at the first contentful paint, not at an earlier paint, and stops watching', async () => {
    const work = vi.fn();
    afterFirstPaint(work);
    deliver([{ name: 'first-paint' }]);
    expect(work).not.toHaveBeenCalled();
    deliver([{ name: 'first-contentful-paint' }]);
    deliver([{ name: 'first-contentful-paint' }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(work).toHaveBeenCalledTimes(1);
    expect(disconnected).toBe(1);
  });

  it('runs the work at the fallback time when no paint comes, and only then', async () => {
    const work = vi.fn();
    afterFirstPaint(work, 300);
    await vi.advanceTimersByTimeAsync(299);
    expect(work).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(work).toHaveBeenCalledTimes(1);
    deliver([{ name: 'first-contentful-paint' }]);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('runs at once for a paint recorded before it was asked, and when paint timing is missing', () => {
    vi.stubGlobal('performance', { getEntriesByType: () => [{ name: 'first-contentful-paint' }] });
    const work = vi.fn();
    afterFirstPaint(work);
    expect(work).toHaveBeenCalledTimes(1);
    vi.stubGlobal('PerformanceObserver', undefined);
    const bare = vi.fn();
    afterFirstPaint(bare);
    expect(bare).toHaveBeenCalledTimes(1);
  });

  it('cancelled before the paint, it never runs', async () => {
    const work = vi.fn();
    const cancel = afterFirstPaint(work, 300);
    cancel();
    deliver([{ name: 'first-contentful-paint' }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(work).not.toHaveBeenCalled();
  });
});
