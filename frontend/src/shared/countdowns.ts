// Countdowns by id that the pointer or the focus can hold: each calls `onEnd` with its id when
// its time is up, once; a held one keeps the time it had left and goes on with it when resumed.
// The window's toasts and the dialogs' notices time themselves with it.

export interface Countdowns {
  /** Starts the countdown of `id` with `ms` to go, replacing any it had (held or not). */
  start(id: number, ms: number): void;
  /** Starts the time of `id` again; one that is held stays held, now with `ms` ahead of it. */
  restart(id: number, ms: number): void;
  /** Holds the countdown with the time it has left; nothing when it is absent or held. */
  hold(id: number): void;
  /** Goes on with the time that was left; nothing when it is absent or running. */
  resume(id: number): void;
  /** Drops the countdown; `onEnd` is not called for it. */
  stop(id: number): void;
  /** Drops every countdown. */
  stopAll(): void;
}

interface Clock {
  timer: ReturnType<typeof setTimeout> | null;
  endsAt: number;
  remaining: number;
}

export function createCountdowns(onEnd: (id: number) => void): Countdowns {
  const clocks = new Map<number, Clock>();

  function stop(id: number): void {
    const c = clocks.get(id);
    if (c?.timer) clearTimeout(c.timer);
    clocks.delete(id);
  }

  function start(id: number, ms: number): void {
    stop(id);
    const timer = setTimeout(() => {
      clocks.delete(id);
      onEnd(id);
    }, ms);
    clocks.set(id, { timer, endsAt: Date.now() + ms, remaining: ms });
  }

  function restart(id: number, ms: number): void {
    const c = clocks.get(id);
    if (c && c.timer === null) c.remaining = ms;
    else start(id, ms);
  }

  function hold(id: number): void {
    const c = clocks.get(id);
    if (!c || c.timer === null) return;
    clearTimeout(c.timer);
    c.timer = null;
    c.remaining = Math.max(0, c.endsAt - Date.now());
  }

  function resume(id: number): void {
    const c = clocks.get(id);
    if (!c || c.timer !== null) return;
    start(id, c.remaining);
  }

  function stopAll(): void {
    for (const id of [...clocks.keys()]) stop(id);
  }

  return { start, restart, hold, resume, stop, stopAll };
}
