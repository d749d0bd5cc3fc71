import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { findSelfSession } from './session';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('keeps asking every 50 ms and takes the first reply that is not null', async () => {
  const replies = [null, 'fail', null, { sessionId: 's1', freeDrag: true }];
  let n = 0;
  const query = vi.fn(() => {
    const r = replies[n++] ?? null;
    return r === 'fail' ? Promise.reject(new Error('not yet')) : Promise.resolve(r as { sessionId: string } | null);
  });
  const found = findSelfSession(query);
  await vi.advanceTimersByTimeAsync(150);
  await expect(found).resolves.toEqual({ sessionId: 's1', freeDrag: true });
  expect(query).toHaveBeenCalledTimes(4);
});

it('gives up after ten null replies', async () => {
  const query = vi.fn(() => Promise.resolve(null));
  const found = findSelfSession(query);
  await vi.advanceTimersByTimeAsync(1000);
  await expect(found).resolves.toBeNull();
  expect(query).toHaveBeenCalledTimes(10);
});
