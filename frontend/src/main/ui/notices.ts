// A dialog's own stack of short notices, apart from the window's toasts: the last three are
// kept, each leaves after its time (shorter for a success), the time stops while the pointer
// or the focus is on the notice, and repeating a shown notice restarts its time rather than
// stacking a copy.
import { writable, type Readable } from 'svelte/store';
import { createCountdowns } from '../../shared/countdowns';

export type NoticeKind = 'success' | 'error' | 'info' | 'warning';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  /** Raised each time the same notice is shown again; its time restarts then. */
  refresh: number;
}

export interface NoticeTiming {
  successMs: number;
  otherMs: number;
}

export const defaultNoticeTiming: NoticeTiming = { successMs: 4000, otherMs: 6000 };

export const MAX_NOTICES = 3;

/** Error notices go to an assertive alert region; every notice but a success can be closed by hand. */
export function noticeRegion(kind: NoticeKind): 'alert' | 'status' {
  return kind === 'error' ? 'alert' : 'status';
}

export function noticeClosable(kind: NoticeKind): boolean {
  return kind !== 'success';
}

export interface NoticeStack {
  notices: Readable<Notice[]>;
  /**
   * Adds a notice, or, when one of the same kind and text is shown, raises its refresh counter.
   * Returns the id of the notice shown, or null for an empty text (which shows nothing).
   */
  show(kind: NoticeKind, text: string): number | null;
  dismiss(id: number): void;
  pause(id: number): void;
  resume(id: number): void;
  /** Drops every notice and its timer (the dialog went away). */
  clear(): void;
}

export function createNoticeStack(timing: NoticeTiming = defaultNoticeTiming): NoticeStack {
  const store = writable<Notice[]>([]);
  let list: Notice[] = [];
  let nextId = 1;
  const clocks = createCountdowns((id) => dismiss(id));

  const set = (next: Notice[]) => {
    list = next;
    store.set(list);
  };

  const durationOf = (kind: NoticeKind) => (kind === 'success' ? timing.successMs : timing.otherMs);

  function dismiss(id: number): void {
    clocks.stop(id);
    if (list.some((n) => n.id === id)) set(list.filter((n) => n.id !== id));
  }

  function show(kind: NoticeKind, text: string): number | null {
    if (!text) return null;
    const same = list.find((n) => n.kind === kind && n.text === text);
    if (same) {
      set(list.map((n) => (n === same ? { ...n, refresh: n.refresh + 1 } : n)));
      // A paused notice stays paused, now with its whole time ahead of it.
      clocks.restart(same.id, durationOf(kind));
      return same.id;
    }
    const id = nextId++;
    const next = [...list, { id, kind, text, refresh: 0 }];
    for (const dropped of next.slice(0, Math.max(0, next.length - MAX_NOTICES))) clocks.stop(dropped.id);
    set(next.slice(-MAX_NOTICES));
    clocks.start(id, durationOf(kind));
    return id;
  }

  function clear(): void {
    clocks.stopAll();
    set([]);
  }

  return { notices: { subscribe: store.subscribe }, show, dismiss, pause: clocks.hold, resume: clocks.resume, clear };
}
