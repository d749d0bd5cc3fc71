// Boots the built main page in headless Chromium against a scripted stand-in for the shell's
// bridge, injected before any page script runs, and checks the start-up call order and that
// the window is shown only after the first contentful paint. Traffic stays on 127.0.0.1.
import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { serveBundle, type ServedBundle } from './servedBundle.test-support';

let served: ServedBundle | undefined;
let baseUrl = '';
let context: BrowserContext;
let bundledModules: string[] = [];

beforeAll(async () => {
  served = await serveBundle('pw-fe-');
  ({ baseUrl, context, bundledModules } = served);
}, 120_000);

afterAll(() => served?.close());

// Runs in the page before its scripts: a fake bridge that records calls and answers from a
// table. The zoom never settles, so the page must show itself after its bounded wait.
function fakeBridge() {
  type Rec = { kind: string; name: string; t: number; fcp: boolean };
  const w = window as unknown as Record<string, unknown>;
  const calls: Rec[] = [];
  w.__calls = calls;
  localStorage.setItem('panelwright-ui-scale', '130');
  const fcp = () => performance.getEntriesByName('first-contentful-paint').length > 0;
  const device = { id: 'dev-1', alias: '<b>Pixel</b>', kind: 'usb', serial: 'S1', ip: '', port: 0, lastSessionStartedAt: null, connectionId: 'S1' };
  const deviceList = { sortMode: 'manual', directions: { status: 'asc', name: 'asc', lastConnected: 'desc' }, manualOrder: [], revision: 3 };
  const replies: Record<string, unknown> = {
    get_config: {
      schemaVersion: 1, scrcpyDir: null, devices: [device], deviceList, defaults: { video: { maxSize: 0 } }, overrides: {},
      appParams: {}, migrations: { inputModeDefaults: true }, channels: { proxies: [] }, logging: { retention: '7d' },
      ui: { language: 'en', theme: 'dark', accent: '#6366f1', uiScale: '130', uiFont: null, codeFont: null },
      tray: { iconStyle: 'color', closeToTray: false }, controller: {},
    },
    get_device_status: { devices: [device], deviceList, statuses: { 'dev-1': 'idle' }, probed: true, stale: false, error: null, statusSequence: 1 },
    list_sessions: [],
    get_tray_status: false,
    get_local_control_status: { status: 'disabled' },
    controller_get_state: { locked: false, devices: {} },
    get_proxy_list: { direct: 'https://github.com', proxies: [] },
    get_compat_status: null,
    get_env_status: null,
    'plugin:window|is_decorated': true,
    'plugin:window|is_maximized': false,
    'plugin:app|version': '2.9.0',
  };
  w.__PANELWRIGHT_IPC__ = {
    invoke(cmd: string) {
      calls.push({ kind: 'invoke', name: cmd, t: performance.now(), fcp: fcp() });
      if (cmd === 'plugin:webview|set_zoom') return new Promise(() => {});
      return Promise.resolve(cmd in replies ? replies[cmd] : null);
    },
    listen(event: string) {
      calls.push({ kind: 'listen', name: event, t: performance.now(), fcp: fcp() });
      return Promise.resolve(() => {});
    },
  };
}

describe('production bundle', () => {
  it('holds the page modules and no test-only module', () => {
    const ours = bundledModules.filter((id) => id.includes('/src/'));
    expect(ours.some((id) => id.endsWith('/src/main/state/index.ts'))).toBe(true);
    expect(ours.some((id) => id.endsWith('/src/controller/controllerState.ts'))).toBe(true);
    expect(ours.filter((id) => /\.test(-support)?\.ts$|\/tests\//.test(id))).toEqual([]);
  });
});

describe('main page boot', () => {
  it('registers listeners before reads, reads the configuration and shows the window after the first paint', async () => {
    const page = await context.newPage();
    await page.addInitScript(fakeBridge);
    await page.goto(`${baseUrl}/index.html`);
    await page.waitForFunction(
      () => {
        const calls = (window as unknown as { __calls: { name: string }[] }).__calls;
        const names = calls.map((c) => c.name);
        return names.includes('plugin:window|show') && names.includes('get_env_status');
      },
      undefined,
      { timeout: 15_000 },
    );
    const calls = (await page.evaluate(() => (window as unknown as { __calls: unknown }).__calls)) as {
      kind: string;
      name: string;
      t: number;
      fcp: boolean;
    }[];
    const names = calls.map((c) => `${c.kind}:${c.name}`);
    const at = (n: string) => names.indexOf(n);

    for (const [listener, read] of [
      ['listen:local-control-status', 'invoke:get_local_control_status'],
      ['listen:device-status', 'invoke:get_device_status'],
      ['listen:session-changed', 'invoke:list_sessions'],
      ['listen:controller-state', 'invoke:controller_get_state'],
    ]) {
      expect(at(listener), listener).toBeGreaterThanOrEqual(0);
      expect(at(listener), listener).toBeLessThan(at(read));
    }
    expect(at('invoke:get_config')).toBeLessThan(at('listen:device-status'));
    expect(at('invoke:get_device_status')).toBeLessThan(at('invoke:list_sessions'));
    expect(at('invoke:list_sessions')).toBeLessThan(at('invoke:controller_get_state'));
    expect(at('invoke:controller_get_state')).toBeLessThan(at('invoke:get_proxy_list'));
    expect(at('invoke:get_proxy_list')).toBeLessThan(at('invoke:plugin:app|version'));
    expect(at('invoke:plugin:app|version')).toBeLessThan(at('invoke:get_compat_status'));

    // The stored zoom was asked for before mounting, and the window came up once, after the
    // first contentful paint, although the zoom never settled.
    const zoom = calls.find((c) => c.name === 'plugin:webview|set_zoom')!;
    const shows = calls.filter((c) => c.name === 'plugin:window|show');
    expect(zoom).toBeTruthy();
    expect(shows).toHaveLength(1);
    expect(shows[0].fcp).toBe(true);
    const fcpAt = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime);
    expect(shows[0].t - fcpAt).toBeGreaterThanOrEqual(100);
    expect(names).not.toContain('invoke:save_config');

    // Outside text is shown as text, in the configured language.
    await page.waitForSelector('.devices li');
    expect(await page.textContent('.devices .alias')).toBe('<b>Pixel</b>');
    expect(await page.locator('.devices b').count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.close();
  });
});

function fakeControllerBridge() {
  const w = window as unknown as Record<string, unknown>;
  const calls: string[] = [];
  w.__calls = calls;
  let selfQueries = 0;
  let releaseShot: (v: unknown) => void = () => {};
  w.__releaseShot = () => releaseShot({ path: '/home/u/Pictures/shot.png' });
  w.__PANELWRIGHT_IPC__ = {
    invoke(cmd: string) {
      calls.push(cmd);
      if (cmd === 'controller_self_session') {
        selfQueries++;
        return Promise.resolve(selfQueries < 4 ? null : { sessionId: 's-1', visible: false, freeDrag: false });
      }
      if (cmd === 'get_config') {
        return Promise.resolve({ devices: [], deviceList: {}, ui: { language: 'en', theme: 'light' }, controller: { dock: 'bottom' } });
      }
      if (cmd === 'controller_screenshot') return new Promise((r) => (releaseShot = r));
      return Promise.resolve(null);
    },
    listen(event: string) {
      calls.push(`listen:${event}`);
      return Promise.resolve(() => {});
    },
  };
}

describe('controller page', () => {
  it('finds its session on a later try, paints once and runs one screenshot at a time', async () => {
    const page = await context.newPage();
    await page.addInitScript(fakeControllerBridge);
    await page.goto(`${baseUrl}/controller.html`);
    await page.waitForFunction(() => (window as unknown as { __calls: string[] }).__calls.includes('controller_painted'), undefined, {
      timeout: 10_000,
    });
    const calls = () => page.evaluate(() => (window as unknown as { __calls: string[] }).__calls);
    let seen = await calls();
    expect(seen.filter((c) => c === 'controller_self_session')).toHaveLength(4);
    expect(seen.indexOf('listen:controller:update')).toBeLessThan(seen.indexOf('controller_painted'));
    const buttons = page.locator('[role="toolbar"] button');
    expect(await buttons.count()).toBe(8);
    expect(await page.getAttribute('[role="toolbar"]', 'aria-label')).toBe('Floating controller');
    const shot = page.locator('button[aria-label="Screenshot"]');
    await shot.click();
    await shot.click();
    await page.evaluate(() => (window as unknown as { __releaseShot: () => void }).__releaseShot());
    await page.waitForSelector('button[aria-label="Saved to /home/u/Pictures/shot.png"]');
    seen = await calls();
    expect(seen.filter((c) => c === 'controller_screenshot')).toHaveLength(1);
    expect(seen.filter((c) => c === 'controller_painted')).toHaveLength(1);
    // The back end shows controller windows; the page never does.
    expect(seen).not.toContain('plugin:window|show');
    await page.close();
  });
});

// A main page whose settings ask for the lock at every start: the stored mark is set, and the
// configuration is held back until the test releases it.
function lockedBridge(access: { passwordHash: string; salt: string; lockAfter: string }) {
  const w = window as unknown as Record<string, unknown>;
  const calls: { name: string; args: unknown }[] = [];
  w.__calls = calls;
  localStorage.setItem('panelwright-access-lock-on-start', '1');
  let releaseConfig: (v: unknown) => void = () => {};
  const deviceList = { sortMode: 'manual', directions: { status: 'asc', name: 'asc', lastConnected: 'desc' }, manualOrder: [], revision: 1 };
  const config = {
    schemaVersion: 1, scrcpyDir: null, devices: [], deviceList, defaults: { video: { maxSize: 0 } }, overrides: {}, appParams: {},
    migrations: { inputModeDefaults: true }, channels: { proxies: [] }, logging: { retention: '7d' },
    ui: { language: 'en', theme: 'dark', accent: '#6366f1', uiScale: '100', uiFont: null, codeFont: null },
    tray: { iconStyle: 'color', closeToTray: false }, controller: {}, access,
  };
  w.__releaseConfig = () => releaseConfig(config);
  const replies: Record<string, unknown> = {
    get_device_status: { devices: [], deviceList, statuses: {}, probed: true, stale: false, error: null, statusSequence: 1 },
    list_sessions: [],
    get_tray_status: false,
    get_local_control_status: { status: 'disabled' },
    get_proxy_list: { direct: 'https://github.com', proxies: [] },
    'plugin:window|is_decorated': true,
    'plugin:window|is_maximized': false,
    'plugin:app|version': '2.9.0',
  };
  w.__PANELWRIGHT_IPC__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ name: cmd, args });
      if (cmd === 'get_config') return new Promise((r) => (releaseConfig = r));
      if (cmd === 'controller_set_locked') return Promise.resolve({ locked: args.locked, devices: [] });
      return Promise.resolve(cmd in replies ? replies[cmd] : null);
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

describe('access lock at start', () => {
  it('shows the lock screen before the configuration has loaded, and unlocks with the right password only', async () => {
    const salt = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
    const passwordHash = createHash('sha256').update(`${salt} pass word`, 'utf8').digest('hex').toUpperCase();
    const page = await context.newPage();
    await page.addInitScript(lockedBridge, { passwordHash, salt, lockAfter: 'restart' });
    await page.goto(`${baseUrl}/index.html`);
    const calls = () => page.evaluate(() => (window as unknown as { __calls: { name: string; args: Record<string, unknown> }[] }).__calls);
    const locks = async () => (await calls()).filter((c) => c.name === 'controller_set_locked').map((c) => c.args.locked);

    await page.waitForSelector('[role="dialog"][aria-modal="true"]');
    expect(await page.textContent('[role="dialog"] h2')).toBe('Locked');
    expect(await page.getAttribute('.app', 'inert')).not.toBeNull();
    expect(await page.getAttribute('.overlays', 'inert')).not.toBeNull();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('autocomplete'))).toBe('current-password');
    expect(await locks()).toEqual([true]);

    await page.evaluate(() => (window as unknown as { __releaseConfig: () => void }).__releaseConfig());
    await page.waitForFunction(() =>
      (window as unknown as { __calls: { name: string }[] }).__calls.some((c) => c.name === 'get_device_status'),
    );
    expect(await page.isVisible('[role="dialog"][aria-modal="true"]')).toBe(true);

    await page.keyboard.type('pass word');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="alert"]');
    expect(await page.textContent('[role="alert"]')).toBe('Incorrect access password');
    await page.keyboard.type(' pass word');
    await page.click('button:has-text("Unlock")');
    await page.waitForSelector('[role="dialog"][aria-modal="true"]', { state: 'detached' });
    expect(await page.getAttribute('.app', 'inert')).toBeNull();
    expect(await locks()).toEqual([true, false]);
    expect(await page.evaluate(() => localStorage.getItem('panelwright-access-lock-on-start'))).toBe('1');

    // The top bar offers the lock while a password is set.
    await page.click('button[aria-label="Lock now"]');
    await page.waitForSelector('[role="dialog"][aria-modal="true"]');
    expect(await locks()).toEqual([true, false, true]);
    await page.close();
  });
});
