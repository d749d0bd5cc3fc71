import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { translateIn } from '../../shared/i18n';
import type { SessionInfo } from '../../shared/ipcTypes';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { deferred, settle } from '../state/fixtures.test-support';
import { createSessionOutput, rowStatusText, sessionView, shownSession, summaryText, type SessionView } from './sessionOutput';

const t = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);
const session = (id: string, extra: Partial<Record<string, unknown>> = {}): SessionInfo => ({
  id,
  deviceId: 'd',
  alias: `phone ${id}`,
  pid: 41,
  startedAt: 0,
  running: true,
  exitCode: null,
  logLines: 3,
  arranged: true,
  arrangeSkip: null,
  slotReused: false,
  windowX: 10,
  windowY: 20,
  ...extra,
});

function setup(sessions: SessionInfo[], responses: Record<string, unknown> = {}) {
  const fake = createFakeBackend({ get_session_log: ({ sessionId }: Record<string, unknown>) => `log of ${sessionId}`, ...responses });
  const sessionsStore = writable<SessionInfo[]>(sessions);
  const selectedSessionId = writable<string | null>(null);
  const out = createSessionOutput({ backend: fake.backend, sessionsStore, selectedSessionId });
  const loads = () => fake.args.filter((c) => c.cmd === 'get_session_log').map((c) => c.args.sessionId);
  return { ...fake, out, sessionsStore, selectedSessionId, loads };
}

describe('which session is shown and what its lines say', () => {
  const views = [session('new'), session('old')].map((s) => sessionView(s)!);
  it.each([
    ['the selected one when listed', 'old', 'old'],
    ['else the newest', 'gone', 'new'],
    ['nothing selected: the newest', null, 'new'],
  ])('%s', (_name, selected, expected) => {
    expect(shownSession(views, selected)?.id).toBe(expected);
  });

  it('no session, nothing shown', () => {
    expect(shownSession([], 'x')).toBeNull();
  });

  it.each([
    ['an arranged window', {}, 'Started at 09:05 · Window (10, 20) · 3 lines'],
    ['a reused slot', { slotReused: true }, 'Started at 09:05 · Window (10, 20) · position reused due to limited space · 3 lines'],
    ['a missing coordinate is empty', { windowY: null }, 'Started at 09:05 · Window (10, ) · 3 lines'],
    ['left to the system', { arranged: false, arrangeSkip: 'platform' }, 'Started at 09:05 · Not auto-arranged (the system decides the window position) · 3 lines'],
    ['placed by the user', { arranged: false, arrangeSkip: 'user' }, 'Started at 09:05 · Not auto-arranged (window position was set explicitly) · 3 lines'],
    ['no reason given', { arranged: false, arrangeSkip: null, logLines: 'x' }, 'Started at 09:05 · Not auto-arranged (window position was set explicitly) · 0 lines'],
  ])('summary: %s', (_name, extra, expected) => {
    expect(summaryText(t, sessionView(session('s', extra))!, () => '09:05')).toBe(expected);
  });

  it.each([
    [{ running: true, pid: 77 }, 'Running · PID 77'],
    [{ running: false, exitCode: 2 }, 'Ended · exit code 2'],
    [{ running: false, exitCode: 0 }, 'Ended · exit code 0'],
    [{ running: false, exitCode: null }, 'Ended · exit code -'],
  ])('row %j', (extra, expected) => {
    expect(rowStatusText(t, sessionView(session('s', extra)) as SessionView)).toBe(expected);
  });
});

describe('the shown session’s output', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('with no sessions nothing loads, also while active', async () => {
    const s = setup([]);
    s.out.setActive(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.loads()).toEqual([]);
    expect(get(s.out.shown)).toBeNull();
    s.out.destroy();
  });

  it('loads when the shown session changes, and only then while inactive', async () => {
    const s = setup([session('a'), session('b')]);
    await settle();
    expect(s.loads()).toEqual(['a']);
    expect(get(s.out.text)).toBe('log of a');
    s.sessionsStore.set([session('a', { logLines: 9 }), session('b')]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.loads()).toEqual(['a']);
    s.out.select('b');
    await settle();
    expect(s.loads()).toEqual(['a', 'b']);
    expect(get(s.out.text)).toBe('log of b');
    s.out.destroy();
  });

  it('reloads every 2 s while active, at once on becoming active, and stops when left', async () => {
    const s = setup([session('a', { running: false })]);
    await settle();
    s.out.setActive(true);
    await settle();
    expect(s.loads()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(s.loads()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.loads()).toHaveLength(3);
    s.out.setActive(false);
    expect(s.out.isRefreshing()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    s.out.setActive(true);
    await settle();
    expect(s.loads()).toHaveLength(4);
    s.out.setActive(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.loads()).toHaveLength(5);
    s.out.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a load answering after a clear, or after another session was chosen, does not replace the text', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<string>>[]>();
    const s = setup([session('a'), session('b')], {
      get_session_log: ({ sessionId }: Record<string, unknown>) => {
        const d = deferred<string>();
        const id = String(sessionId);
        pending.set(id, [...(pending.get(id) ?? []), d]);
        return d.promise;
      },
      clear_session_log: null,
    });
    pending.get('a')![0].resolve('first');
    await settle();
    expect(get(s.out.text)).toBe('first');
    void s.out.reload();
    await s.out.clear();
    expect(get(s.out.text)).toBe('');
    pending.get('a')![1].resolve('stale after clear');
    await settle();
    expect(get(s.out.text)).toBe('');
    void s.out.reload();
    s.out.select('b');
    pending.get('a')![2].resolve('stale after switch');
    await settle();
    expect(get(s.out.text)).toBe('');
    pending.get('b')![0].resolve('b now');
    await settle();
    expect(get(s.out.text)).toBe('b now');
    s.out.destroy();
  });

  it('an answer older than the text shown is dropped; a newer one is used even when an older is still out', async () => {
    const replies: ReturnType<typeof deferred<string>>[] = [];
    const s = setup([session('a')], {
      get_session_log: () => {
        const d = deferred<string>();
        replies.push(d);
        return d.promise;
      },
    });
    void s.out.reload();
    void s.out.reload();
    replies[2].resolve('newest');
    await settle();
    expect(get(s.out.text)).toBe('newest');
    replies[1].resolve('older');
    replies[0].reject({ code: 'session.noRecord' });
    await settle();
    expect(get(s.out.text)).toBe('newest');
    expect(get(s.out.loadError)).toBeNull();
    s.out.destroy();
  });

  it('load and clear failures become the load error; a good load clears it', async () => {
    const error = { code: 'session.noRecord' };
    const s = setup([session('a')], {
      get_session_log: () => Promise.reject(error),
      clear_session_log: () => Promise.reject('clear failed'),
    });
    await settle();
    expect(get(s.out.loadError)).toBe(error);
    s.responses.get_session_log = 'fine';
    await s.out.reload();
    expect([get(s.out.text), get(s.out.loadError)]).toEqual(['fine', null]);
    await s.out.clear();
    expect(get(s.out.loadError)).toBe('clear failed');
    expect(get(s.out.text)).toBe('fine');
    s.out.destroy();
  });

  it('disconnect takes the reply’s sessions; its failure is kept until the next selection or disconnect', async () => {
    const after = [session('a', { running: false, exitCode: 0 })];
    const s = setup([session('a')], { disconnect_session: after });
    await s.out.disconnect('a');
    expect(s.args.find((c) => c.cmd === 'disconnect_session')!.args).toEqual({ sessionId: 'a' });
    expect(get(s.sessionsStore)).toEqual(after);
    s.responses.disconnect_session = () => Promise.reject({ code: 'session.stopFailed' });
    await s.out.disconnect('a');
    expect(get(s.out.disconnectError)).toEqual({ code: 'session.stopFailed' });
    expect(get(s.sessionsStore)).toEqual(after);
    s.out.select('a');
    expect(get(s.out.disconnectError)).toBeNull();
    expect(get(s.selectedSessionId)).toBe('a');
    s.out.destroy();
  });
});
