// @vitest-environment jsdom
// The About dialog over the window's state, with a scripted bridge in place of the shell.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import { stubAnimations } from '../dom.test-support';
import { dev, settle } from '../state/fixtures.test-support';
import AboutDialog from './AboutDialog.svelte';

type Reply = (args: Record<string, unknown>) => unknown;
let calls: { cmd: string; args: Record<string, unknown> }[];
let replies: Record<string, Reply>;
let listeners: Map<string, (e: { event: string; payload: unknown }) => void>;
let closes: number;

const available = { current: '2.9.0', latest: '2.10.0', state: 'updateAvailable' };

beforeAll(() => stubAnimations());

beforeEach(() => {
  calls = [];
  replies = {};
  listeners = new Map();
  closes = 0;
  window.__PANELWRIGHT_IPC__ = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args: args ?? {} });
      try {
        return Promise.resolve(replies[cmd]?.(args ?? {}) ?? null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
  };
  setLanguage('en');
  document.body.replaceChildren();
  app.appVersion.set('2.9.0');
  app.compatStatus.set(null);
  app.proxyListStore.set({ direct: 'https://github.com/', proxies: [] });
  app.devicesStore.set([]);
  app.statusesStore.set({});
  app.appUpdateBusy.set(false);
});

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  vi.useRealTimers();
});

function render(request: unknown = null, copy?: (text: string) => Promise<void>) {
  app.openAbout(request ?? undefined);
  const target = document.createElement('div');
  document.body.append(target);
  component = mount(AboutDialog, { target, props: { onclose: () => (closes += 1), ...(copy ? { copy } : {}) } });
  flushSync();
  return document.body;
}

const commands = () => calls.map((c) => c.cmd);
const button = (root: ParentNode, text: string) =>
  [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text) ?? null;
const row = (root: ParentNode, name: string) => root.querySelector<HTMLButtonElement>(`button.version-row[data-row="${name}"]`)!;
const updateView = (root: ParentNode) => root.querySelector<HTMLElement>('[data-testid="update-view"]');

async function flush() {
  await settle();
  flushSync();
}

describe('AboutDialog', () => {
  it('copies a version row and marks it for 1400 ms; a version not known yet copies nothing', async () => {
    vi.useFakeTimers();
    const copied: string[] = [];
    const root = render(null, async (text) => void copied.push(text));
    expect(get(app.aboutRequest)).toBeNull();
    const appRow = row(root, 'app');
    expect(appRow.textContent).toContain('Panelwright');
    expect(appRow.textContent).toContain('2.9.0');
    expect(appRow.getAttribute('aria-label')).toBe('Copy the Panelwright version');
    appRow.click();
    await flush();
    expect(copied).toEqual(['2.9.0']);
    expect(appRow.getAttribute('aria-label')).toBe('Panelwright version copied');
    await vi.advanceTimersByTimeAsync(1400);
    flushSync();
    expect(appRow.getAttribute('aria-label')).toBe('Copy the Panelwright version');

    const scrcpyRow = row(root, 'scrcpy');
    expect(scrcpyRow.textContent).toContain('—');
    scrcpyRow.click();
    await flush();
    expect(copied).toEqual(['2.9.0']);
    expect(scrcpyRow.getAttribute('aria-label')).toBe('Copy the scrcpy version');
  });

  it('shows a failed copy and a failed link under their controls, as text', async () => {
    app.compatStatus.set({ bestFit: '3.3.4', installed: '3.3.4', status: 'ok', direction: 'unknown' });
    replies.open_external_link = () => {
      throw { code: 'link.openFailed', detail: '<b>no browser</b>' };
    };
    const root = render(null, () => Promise.reject({ code: 'clipboard.unavailable' }));
    row(root, 'scrcpy').click();
    await flush();
    expect(root.textContent).toContain('Copy failed: The clipboard is unavailable, so the copy was rejected');
    button(root, 'GitHub')!.click();
    await flush();
    expect(calls.find((c) => c.cmd === 'open_external_link')?.args).toEqual({ link: 'repo' });
    expect(root.textContent).toContain('Could not open the link: <b>no browser</b>');
    expect(root.querySelector('.about b')).toBeNull();
  });

  it('drops the icon when it fails to load', () => {
    const root = render();
    const img = root.querySelector('img.app-icon')!;
    img.dispatchEvent(new Event('error'));
    flushSync();
    expect(root.querySelector('img.app-icon')).toBeNull();
  });

  it('Check for updates switches to the update view, focuses it and checks', async () => {
    let answer: (v: unknown) => void = () => {};
    replies.check_app_update = () => new Promise((r) => (answer = r));
    const root = render();
    button(root, 'Check for updates')!.click();
    await flush();
    const view = updateView(root)!;
    expect(document.activeElement).toBe(view);
    expect(view.getAttribute('aria-live')).toBe('polite');
    expect(view.textContent).toContain('Checking for updates…');
    expect(view.textContent).toContain('Fetching…');
    expect(button(view, 'Check again')!.disabled).toBe(true);
    expect(commands()).toContain('check_app_update');
    answer(available);
    await flush();
    expect(view.textContent).toContain('Version 2.10.0 is available');
    expect(button(view, 'Update now')).not.toBeNull();
  });

  it('follows progress while downloading, switches channel, and closing cancels the download', async () => {
    app.proxyListStore.set({ direct: 'https://github.com/', proxies: ['https://m.example/'] });
    replies.start_app_update = () => new Promise(() => {});
    const root = render({ mode: 'result', result: available });
    expect(get(app.aboutRequest)).toBeNull();
    const view = updateView(root)!;
    expect(document.activeElement).toBe(view);
    button(view, 'Update now')!.click();
    await flush();
    expect(get(app.appUpdateBusy)).toBe(true);
    expect(view.textContent).toContain('Download channel: Connecting…');
    const progress = listeners.get('app-update-progress')!;
    progress({ event: 'app-update-progress', payload: { phase: 'download', percent: 42, channelView: { kind: 'proxy', url: 'https://m.example/' } } });
    flushSync();
    const panel = root.querySelector('[data-testid="update-progress"]')!;
    expect(panel.textContent).toContain('Downloading…');
    expect(panel.textContent).toContain('42%');
    expect(panel.textContent).toContain('Download channel: Proxy https://m.example/');
    expect(panel.querySelector<HTMLElement>('.fill')!.style.width).toBe('42%');
    button(panel, 'Switch channel')!.click();
    expect(commands()).toContain('switch_app_update_channel');
    progress({ event: 'app-update-progress', payload: { phase: 'verify', percent: 100, channelView: { kind: 'official' } } });
    flushSync();
    expect(panel.textContent).toContain('Verifying…');
    expect(panel.textContent).toContain('100%');
    expect(button(panel, 'Switch channel')).toBeNull();
    root.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
    expect(commands().filter((c) => c === 'cancel_app_update')).toHaveLength(1);
    expect(closes).toBe(1);
  });

  it('removing the dialog during a download cancels it', async () => {
    replies.start_app_update = () => new Promise(() => {});
    const root = render({ mode: 'result', result: available });
    button(updateView(root)!, 'Update now')!.click();
    await flush();
    unmount(component!);
    component = null;
    expect(commands()).toContain('cancel_app_update');
    expect(listeners.has('app-update-progress')).toBe(false);
  });

  it('a write failure on applying shows the write texts and offers no retry', async () => {
    app.devicesStore.set([dev('a'), dev('b')]);
    app.statusesStore.set({ a: 'connected', b: 'idle' });
    replies.apply_app_update = () => {
      throw { kind: 'write', message: 'EROFS: /opt/Panelwright.AppImage' };
    };
    const root = render({ mode: 'result', result: { ...available, state: 'ready' } });
    const view = updateView(root)!;
    expect(view.textContent).toContain('Update downloaded');
    expect(view.textContent).toContain('Restarting disconnects 1 device that is mirroring');
    button(view, 'Restart and update')!.click();
    await flush();
    expect(commands()).toContain('apply_app_update');
    expect(view.textContent).toContain("The install location isn't writable");
    expect(view.textContent).not.toContain('EROFS');
    expect(view.querySelector('.update-actions')).toBeNull();
    expect(button(view, 'Retry')).toBeNull();
    expect(get(app.appUpdateBusy)).toBe(false);
  });
});
