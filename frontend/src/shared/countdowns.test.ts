import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCountdowns } from './countdowns';

describe('countdowns', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const ended: number[] = [];
    return { ended, c: createCountdowns((id) => ended.push(id)) };
  }

  it('ends once when its time is up; starting again replaces the time it had', () => {
    const { ended, c } = setup();
    c.start(1, 1000);
    vi.advanceTimersByTime(600);
    c.start(1, 1000);
    vi.advanceTimersByTime(999);
    expect(ended).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ended).toEqual([1]);
    c.resume(1);
    vi.advanceTimersByTime(10_000);
    expect(ended).toEqual([1]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a held countdown keeps what it had left; a restart while held stays held with the whole time', () => {
    const { ended, c } = setup();
    c.start(1, 1000);
    vi.advanceTimersByTime(700);
    c.hold(1);
    c.hold(1);
    vi.advanceTimersByTime(10_000);
    c.resume(1);
    c.resume(1);
    vi.advanceTimersByTime(299);
    expect(ended).toEqual([]);
    c.hold(1);
    c.restart(1, 1000);
    vi.advanceTimersByTime(10_000);
    expect(ended).toEqual([]);
    c.resume(1);
    vi.advanceTimersByTime(999);
    expect(ended).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ended).toEqual([1]);
  });

  it('a running restart starts the time again; stopping drops a countdown without an end', () => {
    const { ended, c } = setup();
    c.start(1, 1000);
    c.start(2, 1000);
    c.start(3, 1000);
    vi.advanceTimersByTime(500);
    c.restart(1, 1000);
    c.stop(2);
    vi.advanceTimersByTime(500);
    expect(ended).toEqual([3]);
    c.stopAll();
    vi.advanceTimersByTime(10_000);
    expect(ended).toEqual([3]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
