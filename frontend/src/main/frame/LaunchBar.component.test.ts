// @vitest-environment jsdom
// The launch bar over the window's state, with a scripted bridge in place of the shell.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { builtinDefaults } from '../../shared/params/schema';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import { config, dev, settle } from '../state/fixtures.test-support';
import LaunchBar from './LaunchBar.svelte';

type Reply = { ok: boolean; value: unknown };
let calls: { cmd: string; args: unknown }[];
let replies: Record<string, Reply>;

beforeEach(() => {
  calls = [];
  replies = {};
  window.__PANELWRIGHT_IPC__ = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const r = replies[cmd] ?? { ok: true, value: null };
      return r.ok ? Promise.resolve(r.value) : Promise.reject(r.value);
    },
    listen: () => Promise.resolve(() => {}),
  };
  setLanguage('en');
  document.body.replaceChildren();
});

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  app.selectedDeviceId.set(null);
});

function render(opts: { defaults?: Record<string, Record<string, unknown>>; devices?: ReturnType<typeof dev>[]; statuses?: Record<string, string>; selected?: string | null }) {
  const defaults = builtinDefaults() as Record<string, Record<string, unknown>>;
  for (const [g, v] of Object.entries(opts.defaults ?? {})) defaults[g] = { ...defaults[g], ...v };
  const devices = opts.devices ?? [dev('a', { alias: 'Pixel', connectionId: 'R58M' })];
  app.configStore.set(config({ devices, defaults }));
  app.devicesStore.set(devices);
  app.statusesStore.set((opts.statuses ?? {}) as never);
  app.selectedDeviceId.set(opts.selected === undefined ? devices[0].id : opts.selected);
  const target = document.createElement('div');
  document.body.append(target);
  component = mount(LaunchBar, { target });
  flushSync();
  return target;
}

const entry = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button.entry')!;
const copy = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button.copy')!;

describe('LaunchBar', () => {
  it('previews the command with every argument in bold, without markup from outside text', () => {
    const root = render({
      defaults: { video: { bitrate: 8 }, window: { windowTitle: '<i>x</i>' } },
      devices: [dev('a', { alias: 'Pixel', connectionId: 'R58M' })],
    });
    const preview = root.querySelector('[data-testid="command-preview"]')!;
    expect(preview.textContent).toBe('scrcpy -s R58M -b 8M --no-audio --window-title=<i>x</i> ');
    expect(Array.from(preview.querySelectorAll('b')).map((b) => b.textContent)).toEqual(['-b 8M', '--no-audio', '--window-title=<i>x</i>']);
    expect(preview.querySelector('i')).toBeNull();
    expect(copy(root).disabled).toBe(false);
  });

  it('without a device asks for one; a device whose serial is pending has no command and nothing to copy', () => {
    let root = render({ selected: null });
    expect(root.textContent).toContain('Select a device to see the command');
    expect(entry(root).disabled).toBe(true);
    expect(entry(root).getAttribute('aria-label')).toBe('No device selected');
    unmount(component!);
    component = null;
    root = render({ devices: [dev('u', { alias: 'New', connectionId: undefined })], statuses: { u: 'idle' } });
    expect(root.textContent).toContain('The connection ID is not known yet');
    expect(copy(root).disabled).toBe(true);
    expect(entry(root).disabled).toBe(true);
  });

  it('counts the invalid parameters left out', () => {
    const root = render({ defaults: { video: { crop: 'bad' }, window: { bgColor: 'red' } } });
    expect(root.querySelector('.warning')!.textContent).toContain('Invalid parameters left out (2)');
  });

  it('connects an idle device with its composed arguments', async () => {
    replies.connect_device = { ok: true, value: { outcomes: [{ deviceId: 'a', ok: true }], sessions: [{ id: 's1', deviceId: 'a' }], degraded: false } };
    const root = render({ statuses: { a: 'idle' } });
    expect(entry(root).disabled).toBe(false);
    expect(entry(root).getAttribute('aria-label')).toBe('Connect Pixel');
    entry(root).click();
    await settle();
    flushSync();
    expect(calls.filter((c) => c.cmd === 'connect_device')).toEqual([{ cmd: 'connect_device', args: { request: { deviceId: 'a', args: ['--no-audio'] } } }]);
  });

  it('disconnects a connected device and takes the reply as the sessions', async () => {
    replies.disconnect_device = { ok: true, value: [] };
    app.sessionsStore.set([{ id: 's1', deviceId: 'a' }]);
    const root = render({ statuses: { a: 'connected' } });
    expect(entry(root).getAttribute('aria-label')).toBe('Disconnect Pixel');
    entry(root).click();
    await settle();
    expect(calls.filter((c) => c.cmd === 'disconnect_device')).toEqual([{ cmd: 'disconnect_device', args: { deviceId: 'a' } }]);
    let sessions: unknown;
    app.sessionsStore.subscribe((s) => (sessions = s))();
    expect(sessions).toEqual([]);
  });

  it('shows a failed connect as a warning until the next attempt', async () => {
    replies.connect_device = { ok: false, value: { code: 'session.startFailed', detail: 'exit 1' } };
    const root = render({ statuses: { a: 'idle' } });
    entry(root).click();
    await settle();
    flushSync();
    expect(root.querySelector('.warning.error')!.textContent).toContain('Connect failed');
    replies.connect_device = { ok: true, value: { outcomes: [], sessions: [], degraded: false } };
    entry(root).click();
    await settle();
    flushSync();
    expect(root.querySelector('.warning.error')).toBeNull();
  });

  it('a wheel turn over a preview wider than its box scrolls it sideways and not the page', () => {
    const root = render({ defaults: { video: { bitrate: 8 } } });
    const preview = root.querySelector<HTMLElement>('[data-testid="command-preview"]')!;
    const wheel = (deltaY: number) => {
      const e = new WheelEvent('wheel', { deltaY, deltaMode: 1, bubbles: true, cancelable: true });
      preview.dispatchEvent(e);
      return e.defaultPrevented;
    };
    Object.defineProperty(preview, 'clientWidth', { configurable: true, value: 300 });
    Object.defineProperty(preview, 'scrollWidth', { configurable: true, value: 300 });
    expect(wheel(3)).toBe(false);
    expect(preview.scrollLeft).toBe(0);
    Object.defineProperty(preview, 'scrollWidth', { configurable: true, value: 900 });
    expect(wheel(3)).toBe(true);
    expect(preview.scrollLeft).toBe(48);
  });
});
