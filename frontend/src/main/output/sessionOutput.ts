// The session output panel's state: which session is shown, its captured output and the load
// error, the 2-second reload while the Settings page is shown, clearing the output and stopping
// a session. A reply is used only while the same session is still shown and no clear happened
// since its load began, so a slow answer never puts back text the user just cleared or shows
// one session's output under another.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type { Backend } from '../../shared/backend';
import type { SessionInfo } from '../../shared/ipcTypes';
import type { Translate } from '../../shared/i18n';

export const REFRESH_MS = 2000;

/** The fields of a session record the panel reads, each checked before use. */
export interface SessionView {
  id: string;
  alias: string;
  pid: number | null;
  startedAt: number | null;
  running: boolean;
  exitCode: number | null;
  logLines: number;
  arranged: boolean;
  arrangeSkip: string | null;
  slotReused: boolean;
  windowX: number | null;
  windowY: number | null;
}

const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function sessionView(s: SessionInfo): SessionView | null {
  if (typeof s?.id !== 'string' || s.id === '') return null;
  return {
    id: s.id,
    alias: typeof s.alias === 'string' ? s.alias : '',
    pid: numOrNull(s.pid),
    startedAt: numOrNull(s.startedAt),
    running: s.running === true,
    exitCode: numOrNull(s.exitCode),
    logLines: numOrNull(s.logLines) ?? 0,
    arranged: s.arranged === true,
    arrangeSkip: typeof s.arrangeSkip === 'string' ? s.arrangeSkip : null,
    slotReused: s.slotReused === true,
    windowX: numOrNull(s.windowX),
    windowY: numOrNull(s.windowY),
  };
}

export function sessionViews(list: readonly SessionInfo[]): SessionView[] {
  return (Array.isArray(list) ? list : []).map(sessionView).filter((s): s is SessionView => s !== null);
}

/** The selected session when it is listed, else the first (the newest), else none. */
export function shownSession(sessions: readonly SessionView[], selected: string | null): SessionView | null {
  return sessions.find((s) => s.id === selected) ?? sessions[0] ?? null;
}

const coord = (v: number | null) => (v === null ? '' : v);

/** Where the session's window went, for the summary line. */
export function windowText(t: Translate, s: SessionView): string {
  if (s.arranged) {
    const key = s.slotReused ? 'settings.sessions.windowReused' : 'settings.sessions.window';
    return t(key, { x: coord(s.windowX), y: coord(s.windowY) });
  }
  return t(s.arrangeSkip === 'platform' ? 'settings.sessions.arrangePlatform' : 'settings.sessions.arrangeUser');
}

/** The shown session's summary; `timeOfDay` formats its start as a local time of day. */
export function summaryText(t: Translate, s: SessionView, timeOfDay: (ms: number) => string): string {
  return t('settings.sessions.startedAt', {
    time: s.startedAt === null ? '' : timeOfDay(s.startedAt),
    win: windowText(t, s),
    lines: s.logLines,
  });
}

export function rowStatusText(t: Translate, s: SessionView): string {
  if (s.running) return t('settings.sessions.running', { pid: s.pid ?? '' });
  return t('settings.sessions.ended', { code: s.exitCode ?? '-' });
}

export interface SessionOutputDeps {
  backend: Pick<Backend, 'invoke'>;
  sessionsStore: Writable<SessionInfo[]>;
  selectedSessionId: Writable<string | null>;
  refreshMs?: number;
}

export function createSessionOutput(deps: SessionOutputDeps) {
  const { backend, sessionsStore, selectedSessionId } = deps;
  const refreshMs = deps.refreshMs ?? REFRESH_MS;
  const sessions: Readable<SessionView[]> = derived(sessionsStore, (list) => sessionViews(list));
  const shown: Readable<SessionView | null> = derived([sessions, selectedSessionId], ([list, id]) => shownSession(list, id));
  const text = writable('');
  const loadError = writable<unknown>(null);
  const disconnectError = writable<unknown>(null);
  let shownId: string | null = null;
  let clears = 0;
  // Loads overlap when the back end is slower than the timer: an answer older than the one
  // already shown is dropped, every newer one is used.
  let loads = 0;
  let applied = 0;
  let timer: ReturnType<typeof setInterval> | null = null;

  /** Loads the shown session's output; resolves when the reply was used or dropped. */
  async function reload(): Promise<void> {
    const id = shownId;
    if (id === null) return;
    const clearsAtStart = clears;
    const seq = ++loads;
    const current = () => shownId === id && clears === clearsAtStart && seq > applied;
    try {
      const reply = await backend.invoke<unknown>('get_session_log', { sessionId: id });
      if (!current()) return;
      applied = seq;
      text.set(typeof reply === 'string' ? reply : '');
      loadError.set(null);
    } catch (e) {
      if (!current()) return;
      applied = seq;
      loadError.set(e);
    }
  }

  const unsubscribe = shown.subscribe((s) => {
    const id = s?.id ?? null;
    if (id === shownId) return;
    shownId = id;
    text.set('');
    loadError.set(null);
    void reload();
  });

  /** While active (the Settings page is shown) the output reloads every 2 s; becoming active reloads at once. */
  function setActive(active: boolean): void {
    if (active === (timer !== null)) return;
    if (!active) {
      clearInterval(timer!);
      timer = null;
      return;
    }
    timer = setInterval(() => void reload(), refreshMs);
    void reload();
  }

  async function clear(): Promise<void> {
    const id = shownId;
    if (id === null) return;
    clears++;
    try {
      await backend.invoke('clear_session_log', { sessionId: id });
      if (shownId !== id) return;
      text.set('');
      loadError.set(null);
    } catch (e) {
      if (shownId === id) loadError.set(e);
    }
  }

  function select(id: string): void {
    disconnectError.set(null);
    selectedSessionId.set(id);
  }

  async function disconnect(id: string): Promise<void> {
    disconnectError.set(null);
    try {
      const reply = await backend.invoke<SessionInfo[]>('disconnect_session', { sessionId: id });
      sessionsStore.set(Array.isArray(reply) ? reply : []);
    } catch (e) {
      disconnectError.set(e);
    }
  }

  /** The panel ended: no timer and no more loads on session changes. */
  function destroy(): void {
    setActive(false);
    unsubscribe();
  }

  return {
    sessions,
    shown,
    text: { subscribe: text.subscribe } as Readable<string>,
    loadError: { subscribe: loadError.subscribe } as Readable<unknown>,
    disconnectError: { subscribe: disconnectError.subscribe } as Readable<unknown>,
    reload,
    setActive,
    clear,
    select,
    disconnect,
    destroy,
    /** For checks: whether the reload timer runs. */
    isRefreshing: () => timer !== null,
  };
}

export type SessionOutput = ReturnType<typeof createSessionOutput>;
