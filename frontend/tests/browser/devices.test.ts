// The Devices page in the built main bundle, in headless Chromium, over a scripted stand-in for
// the shell's bridge: real layout, focus and pointer events for the cards, the reorder by
// keyboard and by dragging, the sort menu, rename and the dialogs. Traffic stays on 127.0.0.1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { serveBundle, type ServedBundle } from './servedBundle.test-support';

let served: ServedBundle | undefined;
let baseUrl = '';
let context: BrowserContext;

beforeAll(async () => {
  served = await serveBundle('pw-fe-dev-', { width: 1100, height: 800 });
  ({ baseUrl, context } = served);
}, 120_000);

afterAll(() => served?.close());

// Runs in the page before its scripts. Commands answer from a table (the test may change it);
// a command named in __hold waits until the test releases it. Every call is recorded.
function fakeBridge() {
  type Call = { cmd: string; args: Record<string, unknown> };
  const w = window as unknown as Record<string, unknown>;
  const calls: Call[] = [];
  const listeners: Record<string, ((e: { event: string; payload: unknown }) => void)[]> = {};
  const held: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]> = {};
  const hold: Record<string, boolean> = {};
  w.__calls = calls;
  w.__hold = hold;
  const dev = (id: string, alias: string, extra: Record<string, unknown> = {}) => ({
    id, alias, kind: 'usb', serial: `S-${id}`, ip: '', port: 0, lastSessionStartedAt: null, connectionId: `S-${id}`, ...extra,
  });
  const devices = [
    dev('a', '<b>Alpha</b>'),
    dev('b', 'Beta'),
    dev('c', 'Gamma', { kind: 'wifi', ip: '10.0.0.3', port: 5555, serial: '', connectionId: '10.0.0.3:5555' }),
  ];
  let revision = 3;
  let sortMode = 'manual';
  const directions = { status: 'asc', name: 'asc', lastConnected: 'desc' };
  const deviceList = () => ({ sortMode, directions: { ...directions }, manualOrder: devices.map((d) => d.id), revision });
  const cfg = () => ({
    schemaVersion: 1, scrcpyDir: null, devices, deviceList: deviceList(), defaults: { video: { maxSize: 0 } }, overrides: {}, appParams: {},
    migrations: { inputModeDefaults: true }, channels: { proxies: [] }, logging: { retention: '7d' },
    ui: { language: 'en', theme: 'dark', accent: '#6366f1', uiScale: '100', uiFont: null, codeFont: null }, tray: { iconStyle: 'color', closeToTray: false }, controller: {},
  });
  const replies: Record<string, unknown> = {
    get_config: cfg(),
    get_device_status: { devices, deviceList: deviceList(), statuses: { a: 'idle', b: 'connected', c: 'offline' }, probed: true, stale: false, error: null, statusSequence: 1 },
    list_sessions: [],
    get_tray_status: false,
    get_local_control_status: { status: 'disabled' },
    controller_get_state: { locked: false, devices: [] },
    get_proxy_list: { direct: 'https://github.com', proxies: [] },
    get_compat_status: { status: 'ok' },
    get_env_status: { ready: true },
    'plugin:window|is_decorated': true,
    'plugin:window|is_maximized': false,
    'plugin:app|version': '2.9.0',
  };
  w.__replies = replies;
  const dynamic: Record<string, (args: Record<string, unknown>) => unknown> = {
    reorder_devices: (args) => {
      const ids = args.orderedIds as string[];
      devices.sort((x, y) => ids.indexOf(x.id) - ids.indexOf(y.id));
      revision++;
      return { devices: [...devices], deviceList: deviceList() };
    },
    rename_device: (args) => {
      devices.find((d) => d.id === args.id)!.alias = String(args.alias);
      revision++;
      return { ...cfg(), devices: devices.map((d) => ({ ...d })) };
    },
    set_device_sort_mode: (args) => {
      revision++;
      sortMode = String(args.mode);
      return { devices: [...devices], deviceList: deviceList() };
    },
    set_device_sort_direction: (args) => {
      revision++;
      directions[args.mode as keyof typeof directions] = String(args.direction);
      return { devices: [...devices], deviceList: deviceList() };
    },
    add_device: (args) => {
      devices.push({ ...dev('n', String((args.device as { alias: string }).alias)) });
      revision++;
      return cfg();
    },
    delete_device: (args) => {
      devices.splice(devices.findIndex((d) => d.id === args.id), 1);
      revision++;
      return cfg();
    },
  };
  w.__release = (cmd: string, value: unknown, fail = false) => {
    const p = held[cmd]?.shift();
    if (p) (fail ? p.reject : p.resolve)(value);
  };
  w.__emit = (event: string, payload: unknown) => (listeners[event] ?? []).forEach((h) => h({ event, payload }));
  w.__PANELWRIGHT_IPC__ = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (hold[cmd]) return new Promise((resolve, reject) => (held[cmd] ??= []).push({ resolve, reject }));
      if (dynamic[cmd]) return Promise.resolve(dynamic[cmd](args));
      return Promise.resolve(cmd in replies ? replies[cmd] : null);
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

type Call = { cmd: string; args: Record<string, unknown> };
const calls = async (page: Page, cmd: string) =>
  ((await page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls)) as Call[]).filter((c) => c.cmd === cmd);
const order = (page: Page) => page.$$eval('ul.devices > li', (lis) => lis.map((li) => (li as HTMLElement).dataset.deviceId));
const live = (page: Page) => page.textContent('.devices-page [role="status"][aria-live="polite"]').then((s) => (s ?? '').replace(/\u200b/g, ''));
const activeHandle = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.handleId ?? null);

async function openPage(): Promise<Page> {
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  await page.addInitScript(fakeBridge);
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForSelector('ul.devices > li[data-device-id="c"]');
  await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.cmd === 'get_env_status'));
  return page;
}

describe('devices page in the browser', () => {
  it('draws one card per device with its texts as text, and selects by clicking the card but not its alias', async () => {
    const page = await openPage();
    expect(await order(page)).toEqual(['a', 'b', 'c']);
    expect(await page.textContent('li[data-device-id="a"] .alias')).toBe('<b>Alpha</b>');
    expect(await page.locator('ul.devices b').count()).toBe(0);
    expect(await page.textContent('li[data-device-id="b"] .meta')).toContain('Connected');
    expect(await page.textContent('li[data-device-id="c"] .meta')).toContain('Can try to connect');
    const main = page.locator('li[data-device-id="b"] .main');
    await page.click('li[data-device-id="b"] .alias');
    expect(await main.getAttribute('aria-pressed')).toBe('false');
    await page.click('li[data-device-id="b"] .meta .status');
    expect(await main.getAttribute('aria-pressed')).toBe('true');
    expect(await page.getAttribute('li[data-device-id="b"]', 'class')).toContain('sel');
    await page.close();
  });

  it('reorders from the keyboard with announcements, saves the order and gives the handle its focus back', async () => {
    const page = await openPage();
    await page.focus('[data-handle-id="a"]');
    await page.keyboard.press('Space');
    expect(await live(page)).toBe('Picked up "<b>Alpha</b>"; use the up and down arrow keys');
    await page.keyboard.press('ArrowDown');
    expect(await order(page)).toEqual(['b', 'a', 'c']);
    expect(await activeHandle(page)).toBe('a');
    await page.keyboard.press('ArrowDown');
    expect(await live(page)).toBe('"<b>Alpha</b>" moved to position 3 of 3');
    expect(await activeHandle(page)).toBe('a');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.devices-page [aria-live="polite"]')?.textContent?.includes('is now'));
    expect((await calls(page, 'reorder_devices')).map((c) => c.args)).toEqual([{ orderedIds: ['b', 'c', 'a'] }]);
    expect(await order(page)).toEqual(['b', 'c', 'a']);
    expect(await live(page)).toBe('"<b>Alpha</b>" is now at position 3 of 3');
    expect(await activeHandle(page)).toBe('a');
    // Escape puts the card back and saves nothing.
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Escape');
    expect(await order(page)).toEqual(['b', 'c', 'a']);
    expect(await live(page)).toBe('Reorder cancelled');
    expect(await calls(page, 'reorder_devices')).toHaveLength(1);
    await page.close();
  });

  it('drags a card by its handle below the others, and saves nothing for a move under 5 px', async () => {
    const page = await openPage();
    // Hovering waits until the handle is stable and is what the pointer hits.
    await page.locator('[data-handle-id="a"]').hover();
    const handle = (await page.locator('[data-handle-id="a"]').boundingBox())!;
    const last = (await page.locator('li[data-device-id="c"]').boundingBox())!;
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 3);
    await page.mouse.up();
    expect(await calls(page, 'reorder_devices')).toEqual([]);

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 10, { steps: 2 });
    expect(await page.locator('.drag-ghost').count()).toBe(1);
    await page.mouse.move(x, last.y + last.height + 30, { steps: 8 });
    expect(await order(page)).toEqual(['b', 'c', 'a']);
    await page.mouse.up();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.cmd === 'reorder_devices'));
    expect((await calls(page, 'reorder_devices')).map((c) => c.args)).toEqual([{ orderedIds: ['b', 'c', 'a'] }]);
    expect(await page.locator('.drag-ghost').count()).toBe(0);
    await page.close();
  });

  it('runs the sort menu from the keyboard and flips the direction of the current mode', async () => {
    const page = await openPage();
    const combo = page.locator('[data-page="devices"] [role="combobox"]');
    await combo.focus();
    await page.keyboard.press('ArrowDown');
    expect(await combo.getAttribute('aria-expanded')).toBe('true');
    expect(await page.locator('[role="option"]').count()).toBe(4);
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await combo.getAttribute('aria-expanded')).toBe('false');
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.cmd === 'set_device_sort_mode'));
    expect((await calls(page, 'set_device_sort_mode')).map((c) => c.args)).toEqual([{ mode: 'status' }]);
    // Sorted by status: connected first, then idle, then offline.
    await page.waitForFunction(() => document.querySelector('ul.devices > li')?.getAttribute('data-device-id') === 'b');
    expect(await order(page)).toEqual(['b', 'a', 'c']);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
    // The same mode again flips its direction.
    await page.keyboard.press('Enter');
    expect(await page.getAttribute('[role="option"][aria-selected="true"]', 'id')).toBe(await combo.getAttribute('aria-activedescendant'));
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('ul.devices > li')?.getAttribute('data-device-id') === 'c');
    expect((await calls(page, 'set_device_sort_direction')).map((c) => c.args)).toEqual([{ mode: 'status', direction: 'desc' }]);
    expect(await live(page)).toBe('Status: switched to Descending');
    expect(await order(page)).toEqual(['c', 'a', 'b']);
    // Escape closes the list and keeps the focus on the button.
    await page.keyboard.press('ArrowUp');
    expect(await page.locator('[role="option"].active').textContent()).toContain('Last connected');
    await page.keyboard.press('Escape');
    expect(await combo.getAttribute('aria-expanded')).toBe('false');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
    await page.close();
  });

  it('renames in place: the input opens focused with the alias selected and Enter saves the trimmed alias', async () => {
    const page = await openPage();
    await page.click('li[data-device-id="b"] .pencil');
    const input = page.locator('li[data-device-id="b"] input.rename');
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await input.evaluate((el) => [(el as HTMLInputElement).selectionStart, (el as HTMLInputElement).selectionEnd])).toEqual([0, 4]);
    await page.keyboard.type('  Bravo ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('li[data-device-id="b"] .alias')?.textContent === 'Bravo');
    expect((await calls(page, 'rename_device')).map((c) => c.args)).toEqual([{ id: 'b', alias: 'Bravo' }]);
    // Escape leaves without saving.
    await page.click('li[data-device-id="b"] .pencil');
    await page.keyboard.type('Other');
    await page.keyboard.press('Escape');
    expect(await page.textContent('li[data-device-id="b"] .alias')).toBe('Bravo');
    expect(await calls(page, 'rename_device')).toHaveLength(1);
    await page.close();
  });

  it('adds a USB device with the default name, and keeps Pair and add disabled until six digits', async () => {
    const page = await openPage();
    await page.click('text=Add device');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await page.click('[role="tab"]:has-text("Pairing code")');
    const code = page.locator('#add-code');
    await page.fill('input[placeholder="192.168.1.20:37123"]', '10.0.0.9:37000');
    await code.fill('12345');
    const pair = page.locator('button:has-text("Pair and add")');
    expect(await pair.isDisabled()).toBe(true);
    await code.fill('12a456');
    expect(await pair.isDisabled()).toBe(true);
    await code.fill('1234567');
    expect(await code.inputValue()).toBe('123456');
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.cmd === 'scan_pairing_targets'));
    expect(await pair.isDisabled()).toBe(false);

    await page.click('[role="tab"]:has-text("USB")');
    await page.click('button:has-text("Save device")');
    await dialog.waitFor({ state: 'detached' });
    expect((await calls(page, 'add_device')).map((c) => c.args)).toEqual([
      { device: { id: '', alias: 'Device 4', kind: 'usb', serial: '', ip: '', port: 0 } },
    ]);
    await page.waitForSelector('li[data-device-id="n"]');
    expect(await page.getAttribute('li[data-device-id="n"] .main', 'aria-pressed')).toBe('true');
    await page.close();
  });

  it('closing the add dialog during a scan cancels it, and the late reply shows nowhere', async () => {
    const page = await openPage();
    await page.evaluate(() => ((window as unknown as { __hold: Record<string, boolean> }).__hold.scan_wireless = true));
    await page.click('text=Add device');
    await page.click('[role="tab"]:has-text("Network scan")');
    await page.click('[role="dialog"] button.primary:has-text("Scan")');
    await page.waitForSelector('text=Scanning the network…');
    await page.keyboard.press('Escape');
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
    expect(await calls(page, 'cancel_wireless_scan')).toHaveLength(1);
    await page.click('text=Add device');
    await page.click('[role="tab"]:has-text("Network scan")');
    expect(await page.textContent('[role="dialog"] .status')).toContain('Waiting for the previous discovery request to finish…');
    await page.evaluate(() =>
      (window as unknown as { __release: (c: string, v: unknown) => void }).__release('scan_wireless', {
        devices: [{ ip: '10.0.0.8', port: 5555, connectionId: '10.0.0.8:5555', registered: false, source: 'mdns' }],
        mdnsError: null,
      }),
    );
    await page.waitForSelector('text=Not scanned yet.');
    expect(await page.locator('[role="dialog"] .found').count()).toBe(0);
    await page.close();
  });

  it('shows a failed connect as a chip that opens the settings page, and follows status pushes', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      const w = window as unknown as { __replies: Record<string, unknown>; __hold: Record<string, boolean> };
      w.__hold.connect_device = true;
    });
    await page.click('li[data-device-id="a"] button:has-text("Connect")');
    await page.waitForSelector('li[data-device-id="a"] button:has-text("Connecting…")');
    await page.evaluate(() =>
      (window as unknown as { __release: (c: string, v: unknown, f: boolean) => void }).__release('connect_device', { code: 'device.notFound', detail: '<i>gone</i>' }, true),
    );
    const chip = page.locator('li[data-device-id="a"] .chip');
    await chip.waitFor();
    expect(await chip.getAttribute('aria-label')).toBe('Connection failed：Device not found: <i>gone</i>，Click to view the log');
    expect(await page.locator('ul.devices i').count()).toBe(0);
    await chip.click();
    expect(await page.getAttribute('section[data-page="settings"]', 'hidden')).toBeNull();
    expect(await page.getAttribute('section[data-page="devices"]', 'hidden')).not.toBeNull();
    await page.click('nav >> text=Devices');

    // A push with a newer sequence turns the card offline; an older one changes nothing.
    const push = (seq: number, status: string) =>
      page.evaluate(
        ([seq, status]) => {
          const w = window as unknown as { __emit: (e: string, p: unknown) => void; __replies: Record<string, { devices: unknown; deviceList: unknown }> };
          const base = w.__replies.get_device_status;
          w.__emit('device-status', { ...base, statuses: { a: status, b: 'connected', c: 'offline' }, statusSequence: seq });
        },
        [seq, status] as const,
      );
    await push(5, 'offline');
    await page.waitForFunction(() => document.querySelector('li[data-device-id="a"]')?.classList.contains('offline'));
    expect(await page.textContent('li[data-device-id="a"] .meta')).toContain('Cannot connect');
    expect(await page.isDisabled('li[data-device-id="a"] .actions button >> nth=0')).toBe(true);
    await push(4, 'idle');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(await page.textContent('li[data-device-id="a"] .meta .status')).toBe('Offline');
    await page.close();
  });

  it('deletes after confirmation and opens the display settings with the focus on Hide all', async () => {
    const page = await openPage();
    await page.click('li[data-device-id="c"] .remove');
    const dialog = page.locator('[role="dialog"]');
    expect(await dialog.textContent()).toContain('This removes the record for "Gamma" (10.0.0.3:5555) and also clears its device parameters. This cannot be undone.');
    await page.click('[role="dialog"] button.danger');
    await dialog.waitFor({ state: 'detached' });
    expect((await calls(page, 'delete_device')).map((c) => c.args)).toEqual([{ id: 'c' }]);
    await page.waitForFunction(() => !document.querySelector('li[data-device-id="c"]'));

    await page.click('button:has-text("Display settings")');
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Hide all');
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Show all');
    expect(await page.getAttribute('[role="dialog"] .chip >> nth=0', 'aria-label')).toBe('Connect all: hidden, click to show');
    expect(await page.locator('.tools button:has-text("Connect all")').count()).toBe(0);
    expect(await page.locator('li[data-device-id="a"] .remove').count()).toBe(0);
    await page.close();
  });
});
