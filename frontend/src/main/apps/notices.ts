// A dialog's notice stack: at most the last three notices, each leaving after 4 s (success) or
// 6 s (any other kind). A notice of the same kind and text as one shown is refreshed (its
// counter raised, its time started again) instead of repeated. Hovering or focusing a notice
// stops its time; leaving resumes it with the time it had left.
import { writable, type Readable } from 'svelte/store';

export type NoticeKind = 'success' | 'warning' | 'error' | 'info';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  refresh: number;
}

export interface NoticeTiming {
  successMs: number;
  otherMs: number;
}

export const defaultNoticeTiming: NoticeTiming = { successMs: 4000, otherMs: 6000 };
export const MAX_NOTICES = 3;

interface Clock {
  timer: ReturnType<typeof setTimeout> | null;
  endsAt: number;
  remaining: number;
}

export function createNotices(timing: NoticeTiming = defaultNoticeTiming) {
  const store = writable<Notice[]>([]);
  let list: Notice[] = [];
  let nextId = 1;
  const clocks = new Map<number, Clock>();

  const publish = (next: Notice[]) => {
    list = next;
    store.set(list);
  };

  function stop(id: number): void {
    const c = clocks.get(id);
    if (c?.timer) clearTimeout(c.timer);
    clocks.delete(id);
  }

  function arm(id: number, ms: number): void {
    stop(id);
    clocks.set(id, { timer: setTimeout(() => dismiss(id), ms), endsAt: Date.now() + ms, remaining: ms });
  }

  const durationOf = (kind: NoticeKind) => (kind === 'success' ? timing.successMs : timing.otherMs);

  /** Shows a notice (an empty text shows nothing); returns its id. */
  function push(kind: NoticeKind, text: string): number | null {
    if (!text) return null;
    const same = list.find((n) => n.kind === kind && n.text === text);
    if (same) {
      publish(list.map((n) => (n.id === same.id ? { ...n, refresh: n.refresh + 1 } : n)));
      arm(same.id, durationOf(kind));
      return same.id;
    }
    const id = nextId++;
    const next = [...list, { id, kind, text, refresh: 0 }];
    const dropped = next.slice(0, Math.max(0, next.length - MAX_NOTICES));
    dropped.forEach((n) => stop(n.id));
    publish(next.slice(-MAX_NOTICES));
    arm(id, durationOf(kind));
    return id;
  }

  function dismiss(id: number): void {
    stop(id);
    if (list.some((n) => n.id === id)) publish(list.filter((n) => n.id !== id));
  }

  function pause(id: number): void {
    const c = clocks.get(id);
    if (!c || c.timer === null) return;
    clearTimeout(c.timer);
    c.timer = null;
    c.remaining = Math.max(0, c.endsAt - Date.now());
  }

  function resume(id: number): void {
    const c = clocks.get(id);
    if (!c || c.timer !== null) return;
    arm(id, c.remaining);
  }

  /** Drops every notice and its timer (the dialog closed). */
  function clear(): void {
    for (const id of [...clocks.keys()]) stop(id);
    publish([]);
  }

  return { notices: { subscribe: store.subscribe } as Readable<Notice[]>, push, dismiss, pause, resume, clear };
}

export type Notices = ReturnType<typeof createNotices>;
