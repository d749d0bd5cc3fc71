// The About dialog in the built main bundle, in headless Chromium, over a scripted stand-in for
// the shell's bridge: the update scheduler started after start-up, the dialog it opens, real
// focus, Escape, and the sidebar brand. Traffic stays on 127.0.0.1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { serveBundle, type ServedBundle } from './servedBundle.test-support';

let served: ServedBundle | undefined;
let baseUrl = '';
let context: BrowserContext;

beforeAll(async () => {
  served = await serveBundle('pw-fe-about-', { width: 1100, height: 800 });
  ({ baseUrl, context } = served);
}, 120_000);

afterAll(() => served?.close());

// Runs in the page before its scripts: records every call and answers from a table.
function fakeBridge() {
  type Call = { cmd: string; args: Record<string, unknown> };
  const w = window as unknown as Record<string, unknown>;
  const calls: Call[] = [];
  w.__calls = calls;
  const deviceList = { sortMode: 'manual', directions: { status: 'asc', name: 'asc', lastConnected: 'desc' }, manualOrder: [], revision: 1 };
  const replies: Record<string, unknown> = {
    get_config: {
      schemaVersion: 1, scrcpyDir: null, devices: [], deviceList, defaults: { video: { maxSize: 0 } }, overrides: {}, appParams: {},
      migrations: { inputModeDefaults: true }, channels: { proxies: [] }, logging: { retention: '7d' },
      ui: { language: 'en', theme: 'light', accent: '#6366f1', uiScale: '100', uiFont: null, codeFont: null },
      update: { autoCheck: true, frequency: 'launch', lastCheckedAt: null },
      tray: { iconStyle: 'color', closeToTray: false }, controller: {},
    },
    get_device_status: { devices: [], deviceList, statuses: {}, probed: true, stale: false, error: null, statusSequence: 1 },
    list_sessions: [],
    get_tray_status: false,
    get_local_control_status: { status: 'disabled' },
    controller_get_state: { locked: false, devices: [] },
    get_proxy_list: { direct: 'https://github.com', proxies: [] },
    get_compat_status: { status: 'ok', installed: '3.3.4', bestFit: '3.3.4', direction: 'unknown' },
    get_env_status: { ready: true, missing: [], dir: '/opt/scrcpy', dirHint: '/opt/scrcpy' },
    check_app_update: { current: '2.9.0', latest: '2.10.0', state: 'updateAvailable' },
    'plugin:window|is_decorated': true,
    'plugin:window|is_maximized': false,
    'plugin:app|version': '2.9.0',
  };
  w.__PANELWRIGHT_IPC__ = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      calls.push({ cmd, args: args ?? {} });
      return Promise.resolve(cmd in replies ? replies[cmd] : null);
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

type Call = { cmd: string; args: Record<string, unknown> };

describe('About dialog in the browser', () => {
  it('opens on the update found by the launch check, takes the focus, closes on Escape and reopens from the brand', async () => {
    const page = await context.newPage();
    await page.addInitScript(fakeBridge);
    await page.goto(`${baseUrl}/index.html`);
    const calls = () => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);

    const view = page.locator('[data-testid="update-view"]');
    await view.waitFor({ timeout: 15_000 });
    expect(await view.textContent()).toContain('Version 2.10.0 is available');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('update-view');
    let seen = (await calls()).map((c) => c.cmd);
    expect(seen.filter((c) => c === 'check_app_update')).toHaveLength(1);
    // The check runs after the start-up sequence has read the environment.
    expect(seen.indexOf('get_env_status')).toBeLessThan(seen.indexOf('check_app_update'));

    // The check time is saved with the configuration.
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.cmd === 'save_config'), undefined, {
      timeout: 10_000,
    });
    const save = (await calls()).find((c) => c.cmd === 'save_config')!;
    const update = (save.args.config as { update: { lastCheckedAt: unknown; autoCheck: unknown } }).update;
    expect(typeof update.lastCheckedAt).toBe('number');
    expect(update.autoCheck).toBe(true);

    await page.keyboard.press('Escape');
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });

    await page.click('nav.sidebar button.brand');
    const about = page.locator('[data-testid="about-view"]');
    await about.waitFor();
    expect(await about.locator('button.version-row[data-row="app"]').textContent()).toContain('2.9.0');
    expect(await about.locator('button.version-row[data-row="scrcpy"]').textContent()).toContain('3.3.4');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-row'))).toBe('app');

    await page.getByRole('button', { name: 'Check for updates' }).click();
    await view.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="update-view"]')?.getAttribute('data-kind') === 'available');
    seen = (await calls()).map((c) => c.cmd);
    expect(seen.filter((c) => c === 'check_app_update')).toHaveLength(2);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('update-view');
    await page.close();
  });
});
