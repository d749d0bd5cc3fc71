// @vitest-environment jsdom
// The Environment page and its two dialogs over the window's state, with a scripted bridge in
// place of the shell.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import ModalLayer from '../ui/ModalLayer.svelte';
import { settle } from '../state/fixtures.test-support';
import EnvironmentGuideDialog from './EnvironmentGuideDialog.svelte';
import EnvironmentPage from './EnvironmentPage.svelte';
import UnverifiedDownloadDialog from './UnverifiedDownloadDialog.svelte';
import { install } from './store';

type Reply = { ok: boolean; value: unknown } | ((args: unknown) => Promise<unknown>);
let calls: { cmd: string; args: unknown }[];
let replies: Record<string, Reply>;
let listeners: Map<string, (e: { event: string; payload: unknown }) => void>;

const MARKUP_DIR = '/home/u/<b>tools</b>';
const notReady = { dir: MARKUP_DIR, dirHint: '~/x', ready: false, missing: ['scrcpy', 'adb'], isCustom: true };

// jsdom has no Web Animations; the dialogs' transitions only need an animation that finishes.
beforeAll(() => {
  Element.prototype.animate = function () {
    const a = {
      currentTime: 0,
      playState: 'finished',
      effect: null as unknown,
      cancel() {},
      set onfinish(fn: () => void) {
        setTimeout(fn, 0);
      },
    };
    return a as unknown as Animation;
  };
});

beforeEach(() => {
  calls = [];
  listeners = new Map();
  replies = {
    get_env_status: { ok: true, value: notReady },
    get_compat_status: { ok: true, value: { bestFit: '5.0.1', installed: 'unknown', status: 'mismatch', direction: 'unknown' } },
  };
  window.__PANELWRIGHT_IPC__ = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const r = replies[cmd] ?? { ok: true, value: null };
      if (typeof r === 'function') return r(args);
      return r.ok ? Promise.resolve(r.value) : Promise.reject(r.value);
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
  };
  setLanguage('en');
  document.body.replaceChildren();
  app.envStatus.set(notReady);
  app.proxyListStore.set({ direct: 'https://github.com/Genymobile/scrcpy/releases', proxies: [] });
  install.guideDismissed.set(false);
  install.pendingInstallOutcome.set(null);
  install.installError.set(null);
  install.installing.set(false);
});

const mounted: ReturnType<typeof mount>[] = [];
afterEach(() => {
  while (mounted.length) unmount(mounted.pop()!);
});

function render(component: Component) {
  const target = document.createElement('div');
  document.body.append(target);
  mounted.push(mount(component, { target }));
  flushSync();
  return target;
}

const button = (root: ParentNode, text: string) =>
  [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text) ?? null;

describe('EnvironmentPage', () => {
  it('shows outside texts as text: the folder, the proxies', () => {
    app.proxyListStore.set({ direct: 'https://github.com/Genymobile/scrcpy/releases', proxies: ['https://m.example/<img src=x>'] });
    const root = render(EnvironmentPage);
    expect(root.querySelector<HTMLInputElement>('input[aria-label="Environment folder path"]')!.value).toBe(MARKUP_DIR);
    expect(root.querySelector('[data-testid="env-pill"]')!.textContent).toBe('Not ready · missing scrcpy, adb');
    const channels = root.querySelector('[data-testid="env-channels"]')!;
    expect(channels.textContent).toContain('https://m.example/<img src=x>');
    expect(channels.querySelector('img')).toBeNull();
    expect(root.querySelector('b')).toBeNull();
  });

  it('Reset from the folder menu sends null and says the default is back', async () => {
    replies.set_scrcpy_dir = { ok: true, value: { ...get(app.configStore), scrcpyDir: null } };
    const root = render(EnvironmentPage);
    root.querySelector<HTMLButtonElement>('button[aria-label="More folder actions"]')!.click();
    flushSync();
    button(root, 'Reset to default')!.click();
    await settle();
    flushSync();
    expect(calls.find((c) => c.cmd === 'set_scrcpy_dir')?.args).toEqual({ path: null });
    expect(get(app.toastsStore).map((t) => t.text)).toContain('Default folder restored');
    expect(button(root, 'Reset to default')).toBeNull(); // the menu closed after the choice
  });

  it('runs an install from the page with progress and no Switch channel without proxies', async () => {
    let finish: (v: unknown) => void = () => {};
    replies.start_scrcpy_install = () => new Promise((r) => (finish = r));
    const root = render(EnvironmentPage);
    button(root, 'Download best fit')!.click();
    await settle();
    flushSync();
    expect(calls.find((c) => c.cmd === 'start_scrcpy_install')?.args).toEqual({ mode: 'bestFit' });
    expect(button(root, 'Download latest')!.disabled).toBe(true);
    listeners.get('scrcpy-install-progress')!({
      event: 'scrcpy-install-progress',
      payload: { phase: 'download', percent: 42, attempt: 0, attemptTotal: 0, asset: 'a<b>.tar.gz', done: 2048, total: 4096, channelView: { kind: 'official' } },
    });
    flushSync();
    const panel = root.querySelector('[data-testid="install-progress"]')!;
    expect(panel.textContent).toContain('Downloading a<b>.tar.gz (2.0 KB / 4.0 KB)…');
    expect(panel.textContent).toContain('Download channel: GitHub direct');
    expect(panel.textContent).toContain('42%');
    expect(button(panel, 'Switch channel')).toBeNull();
    button(panel, 'Cancel')!.click();
    expect(calls.map((c) => c.cmd)).toContain('cancel_scrcpy_install');
    replies.get_env_status = { ok: true, value: { ...notReady, ready: true, missing: [] } };
    finish({ status: 'done', version: '5.0.1', asset: 'a', channelUrl: 'u', verified: true, channelView: { kind: 'official' }, unverifiedReasonMessage: null, noteMessage: null });
    await settle();
    flushSync();
    expect(root.querySelector('[data-testid="install-progress"]')!.textContent).toContain('Installed scrcpy v5.0.1');
    expect(root.querySelector('[data-testid="env-pill"]')!.textContent).toContain('Ready');
  });
});

describe('EnvironmentGuideDialog', () => {
  it('does not come back after Later, even when the status is read again', async () => {
    render(ModalLayer);
    render(EnvironmentGuideDialog);
    expect(document.body.textContent).toContain('Set up the scrcpy environment');
    expect(document.body.textContent).toContain(MARKUP_DIR);
    button(document.body, 'Later')!.click();
    flushSync();
    // The outro ends when its animation reports finished.
    await vi.waitFor(() => expect(button(document.body, 'Later')).toBeNull());
    await app.refreshEnvironment();
    flushSync();
    expect(get(install.guideDismissed)).toBe(true);
    expect(button(document.body, 'Later')).toBeNull();
  });

  it('Download and install goes to the Environment page and starts the best-fit install', async () => {
    replies.start_scrcpy_install = { ok: true, value: { status: 'canceled', version: '', asset: '', channelUrl: '', verified: false, channelView: null, unverifiedReasonMessage: null, noteMessage: null } };
    render(ModalLayer);
    render(EnvironmentGuideDialog);
    button(document.body, 'Download and install')!.click();
    await settle();
    expect(get(app.currentPage)).toBe('environment');
    expect(calls.find((c) => c.cmd === 'start_scrcpy_install')?.args).toEqual({ mode: 'bestFit' });
    app.currentPage.set('devices');
  });
});

describe('UnverifiedDownloadDialog', () => {
  const pending = {
    status: 'needsConfirmation',
    version: '5.0.1',
    asset: 'scrcpy-<x>.tar.gz',
    channelUrl: 'https://m.example/gh/https://github.com/a.tar.gz',
    verified: false,
    channelView: { kind: 'proxy' as const, url: 'https://m.example/gh' },
    unverifiedReasonMessage: { code: 'install.unverified', detail: 'SHA256SUMS 404' },
    noteMessage: null,
  };

  it('shows the reason, channel, asset and folder as text; cancelling sends the cancel', async () => {
    install.guideDismissed.set(true);
    render(ModalLayer);
    render(UnverifiedDownloadDialog);
    install.pendingInstallOutcome.set(pending);
    install.needsConfirmation.set(true);
    flushSync();
    const text = document.body.textContent ?? '';
    expect(text).toContain('This download could not be verified against the official release: SHA256SUMS 404');
    expect(text).toContain('Proxy https://m.example/gh');
    const codes = [...document.body.querySelectorAll('code')].map((c) => c.textContent);
    expect(codes).toEqual(['scrcpy-<x>.tar.gz', MARKUP_DIR]);
    button(document.body, 'Cancel (write nothing)')!.click();
    await settle();
    flushSync();
    expect(calls.map((c) => c.cmd)).toContain('cancel_scrcpy_install');
    expect(get(install.pendingInstallOutcome)).toBeNull();
    expect(get(install.needsConfirmation)).toBe(false);
  });
});
