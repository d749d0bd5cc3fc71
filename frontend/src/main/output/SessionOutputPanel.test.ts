// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLanguage } from '../../shared/i18n';
import type { SessionInfo } from '../../shared/ipcTypes';
import { app } from '../app';
import { installFakeBridge, type FakeBridge } from '../dom.test-support';
import { config, settle } from '../state/fixtures.test-support';
import Harness from './PanelHarness.test-support.svelte';
import { selectedSessionId, sessionShowRequest, showSessionOutput } from './selection';

let bridge: FakeBridge;
const scrolled: ScrollIntoViewOptions[] = [];

beforeAll(() => {
  bridge = installFakeBridge();
  Element.prototype.scrollIntoView = function (opts?: boolean | ScrollIntoViewOptions) {
    scrolled.push(opts as ScrollIntoViewOptions);
  };
});

const session = (id: string, running: boolean): SessionInfo => ({
  id,
  deviceId: 'd',
  alias: `Phone ${id}`,
  pid: 40,
  startedAt: 0,
  running,
  exitCode: running ? null : 1,
  logLines: 2,
  arranged: false,
  arrangeSkip: 'platform',
  slotReused: false,
  windowX: null,
  windowY: null,
});

let component: ReturnType<typeof mount> | null = null;
const loads = () => bridge.calls.filter((c) => c.cmd === 'get_session_log').map((c) => c.args.sessionId);
const text = (sel: string) => document.querySelector(sel)?.textContent?.trim();
async function mountPanel() {
  component = mount(Harness, { target: document.body });
  flushSync();
  await settle();
  flushSync();
}
async function switchPage() {
  document.querySelector<HTMLButtonElement>('.page-switch')!.click();
  flushSync();
  await settle();
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('en');
  document.body.replaceChildren();
  bridge.calls.length = 0;
  scrolled.length = 0;
  selectedSessionId.set(null);
  sessionShowRequest.set(false);
  app.configStore.set(config());
  app.sessionsStore.set([]);
  bridge.responses = { get_session_log: ({ sessionId }) => `output of ${sessionId}` };
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  vi.useRealTimers();
});

describe('the session output panel', () => {
  it('with no sessions shows the empty text and loads nothing, also while shown', async () => {
    await mountPanel();
    await switchPage();
    await vi.advanceTimersByTimeAsync(6000);
    expect(document.body.textContent).toContain('No sessions yet.');
    expect(loads()).toEqual([]);
  });

  it('reloads every 2 s only while the page is shown, and at once on coming back', async () => {
    app.sessionsStore.set([session('b', true), session('a', false)]);
    await mountPanel();
    expect(loads()).toEqual(['b']);
    expect(text('pre.output')).toBe('output of b');
    await vi.advanceTimersByTimeAsync(4000);
    expect(loads()).toHaveLength(1);
    await switchPage();
    expect(loads()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4000);
    expect(loads()).toHaveLength(4);
    await switchPage();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(loads()).toHaveLength(4);
    await switchPage();
    expect(loads()).toHaveLength(5);
  });

  it('rows tell running from ended; only running ones can be disconnected, and a failure shows under the list', async () => {
    app.sessionsStore.set([session('b', true), session('a', false)]);
    bridge.responses.disconnect_session = () => {
      throw { code: 'session.stopFailed', detail: 'still alive' };
    };
    await mountPanel();
    const rows = [...document.querySelectorAll('.sessions li')].map((li) => li.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['Phone b Running · PID 40 Disconnect', 'Phone a Ended · exit code 1']);
    [...document.querySelectorAll<HTMLButtonElement>('.sessions button')].find((b) => b.textContent?.includes('Disconnect'))!.click();
    await settle();
    flushSync();
    expect(bridge.calls.find((c) => c.cmd === 'disconnect_session')!.args).toEqual({ sessionId: 'b' });
    expect(text('.sessions + .error')).toContain('still alive');
  });

  it('a show request from the Devices page selects the session, scrolls the panel into view and is lowered', async () => {
    app.sessionsStore.set([session('b', true), session('a', false)]);
    await mountPanel();
    showSessionOutput('a');
    flushSync();
    await settle();
    flushSync();
    expect(get(sessionShowRequest)).toBe(false);
    expect(scrolled).toEqual([{ behavior: 'smooth', block: 'start' }]);
    expect(loads()).toEqual(['b', 'a']);
    expect(text('pre.output')).toBe('output of a');
    expect(text('.summary')).toContain('Not auto-arranged (the system decides the window position) · 2 lines');
  });

  it('clear empties the shown output; a clear failure shows under it', async () => {
    app.sessionsStore.set([session('b', true)]);
    bridge.responses.clear_session_log = () => null;
    await mountPanel();
    const clear = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Clear')!;
    clear.click();
    await settle();
    flushSync();
    expect(bridge.calls.filter((c) => c.cmd === 'clear_session_log')).toEqual([{ cmd: 'clear_session_log', args: { sessionId: 'b' } }]);
    expect(text('pre.output')).toBe('No output yet');
    bridge.responses.clear_session_log = () => {
      throw { code: 'session.noRecord' };
    };
    clear.click();
    await settle();
    flushSync();
    expect(text('pre.output + .error')).toBe('No session record for this device');
  });
});
