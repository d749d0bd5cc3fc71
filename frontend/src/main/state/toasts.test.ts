import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultTiming } from './index';
import { createToasts } from './toasts';

describe('toasts and notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ code: 'controller.notice.screenshotFailed' }, 'error', 6000],
    [{ code: 'controller.notice.screenshotSaved', params: { path: '/p.png' } }, 'info', 4000],
  ])('a notice %j is a %s toast for %i ms', async (notice, kind, ms) => {
    const app = createToasts(defaultTiming);
    app.showNotice(notice);
    expect(get(app.toastsStore)).toMatchObject([{ id: 1, kind }]);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(get(app.toastsStore)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(app.toastsStore)).toHaveLength(0);
  });

  it('an empty text shows nothing; pausing keeps the remaining time; clicking removes at once', async () => {
    const app = createToasts(defaultTiming);
    app.showToast('info', '');
    expect(get(app.toastsStore)).toEqual([]);
    app.showToast('info', 'hello');
    app.showToast('error', 'bad');
    const [first, second] = get(app.toastsStore);
    expect([first.id, second.id]).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(1000);
    app.pauseToast(first.id);
    app.pauseToast(first.id);
    await vi.advanceTimersByTimeAsync(10000);
    expect(get(app.toastsStore).map((t) => t.id)).toEqual([1]);
    app.resumeToast(first.id);
    await vi.advanceTimersByTimeAsync(2999);
    expect(get(app.toastsStore)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(app.toastsStore)).toHaveLength(0);
    app.showToast('info', 'click me');
    app.dismissToast(get(app.toastsStore)[0].id);
    expect(get(app.toastsStore)).toEqual([]);
  });
});
