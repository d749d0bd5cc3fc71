import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { translateIn } from '../../shared/i18n';
import { builtinDefaults } from '../../shared/params/schema';
import { config, deferred, dev } from '../state/fixtures.test-support';
import type { KnownStatus } from '../state/connectability';
import { createLaunchBarState, entryButton, invalidMessages, launchCommand, wheelScrollLeft } from './launchBar';

const en = (key: string, params?: Record<string, unknown>) => translateIn('en', key, params);
const zh = (key: string, params?: Record<string, unknown>) => translateIn('zh', key, params);

function withDefaults(patch: Record<string, Record<string, unknown>>) {
  const defaults = builtinDefaults() as Record<string, Record<string, unknown>>;
  for (const [g, values] of Object.entries(patch)) defaults[g] = { ...defaults[g], ...values };
  return defaults;
}

describe('launch command', () => {
  it('without a selected device asks to pick one; without a connection id says the command cannot be built', () => {
    expect(launchCommand(config(), null)).toEqual({ kind: 'pickDevice' });
    expect(launchCommand(config(), dev('u', { kind: 'usb', connectionId: undefined, serial: '' }))).toEqual({ kind: 'noCommand' });
    expect(launchCommand(config(), dev('u', { connectionId: ' ' }))).toEqual({ kind: 'noCommand' });
  });

  it('builds the command of the connection id and the merged parameters, device values winning', () => {
    const cfg = config({
      defaults: withDefaults({ video: { bitrate: 8, maxSize: 1920 } }),
      overrides: { a: { enabled: true, values: { video: { maxSize: 1024 } } } },
    });
    const view = launchCommand(cfg, dev('a', { connectionId: 'R58M' }));
    expect(view.kind).toBe('command');
    if (view.kind !== 'command') return;
    expect(view.command).toEqual({ bin: 'scrcpy', serial: 'R58M', args: ['-b 8M', '-m 1024', '--no-audio'] });
    expect(view.line).toBe('scrcpy -s R58M -b 8M -m 1024 --no-audio');
  });

  it('leaves invalid values out of the command and lists their messages in the current language', () => {
    const cfg = config({ defaults: withDefaults({ video: { crop: '1:2:3' }, window: { bgColor: 'red' } }) });
    const view = launchCommand(cfg, dev('a'));
    if (view.kind !== 'command') throw new Error('no command');
    expect(view.command.args.some((a) => a.startsWith('--crop'))).toBe(false);
    expect(invalidMessages(cfg, 'a', en).sort()).toEqual(['--background-color must be a #RRGGBB color', '--crop W:H:X:Y must be W:H:X:Y with four integers']);
    expect(invalidMessages(cfg, 'a', zh)).toHaveLength(2);
    expect(invalidMessages(cfg, 'a', zh).join()).toContain('--crop W:H:X:Y 需为');
    expect(invalidMessages(config(), 'a', en)).toEqual([]);
    expect(invalidMessages(cfg, null, en)).toEqual([]);
  });

  it('labels an error of a keyed field with its translated label and its own values', () => {
    const cfg = config({ defaults: withDefaults({ source: { displayMode: 'new', newDisplayDpi: 5 } }) });
    expect(invalidMessages(cfg, 'a', en)).toEqual(['Density (DPI) must be at least 72']);
  });
});

describe('preview wheel scroll', () => {
  const box = { scrollLeft: 100, scrollWidth: 1000, clientWidth: 400 };
  const cases: [string, { deltaX: number; deltaY: number; deltaMode: number }, typeof box, number | null][] = [
    ['vertical pixels scroll sideways', { deltaX: 0, deltaY: 50, deltaMode: 0 }, box, 150],
    ['the larger delta wins', { deltaX: -30, deltaY: 10, deltaMode: 0 }, box, 70],
    ['lines are 16 pixels', { deltaX: 0, deltaY: 3, deltaMode: 1 }, box, 148],
    ['pages are the box width', { deltaX: 0, deltaY: 1, deltaMode: 2 }, box, 500],
    ['clamped at the end', { deltaX: 0, deltaY: 5000, deltaMode: 0 }, box, 600],
    ['clamped at the start', { deltaX: 0, deltaY: -5000, deltaMode: 0 }, box, 0],
    ['a preview that fits leaves the wheel to the page', { deltaX: 0, deltaY: 50, deltaMode: 0 }, { scrollLeft: 0, scrollWidth: 400, clientWidth: 400 }, null],
    ['one pixel wider still fits', { deltaX: 0, deltaY: 50, deltaMode: 0 }, { scrollLeft: 0, scrollWidth: 401, clientWidth: 400 }, null],
    ['two pixels wider scrolls', { deltaX: 0, deltaY: 50, deltaMode: 0 }, { scrollLeft: 0, scrollWidth: 402, clientWidth: 400 }, 2],
  ];
  for (const [name, wheel, b, expected] of cases) it(name, () => expect(wheelScrollLeft(wheel, b)).toBe(expected));
});

describe('connect button', () => {
  const usb = dev('a', { alias: 'Pixel' });
  const offlineWifi = dev('w', { alias: 'Tab', kind: 'wifi', connectionId: '127.0.0.1:5555' });
  const pending = dev('p', { alias: 'New', connectionId: undefined });
  const cases: [string, typeof usb | null, KnownStatus, boolean, boolean, string | null, string, string][] = [
    ['no device', null, 'unknown', false, false, null, 'launchbar.entryLabel.none', 'launchbar.entryTitle.noDevice'],
    ['idle: connect', usb, 'idle', false, true, 'connect', 'launchbar.entryLabel.connect', 'launchbar.entryTitle.connect'],
    ['connected: disconnect', usb, 'connected', false, true, 'disconnect', 'launchbar.entryLabel.disconnect', 'launchbar.entryTitle.disconnect'],
    ['running: disabled, busy tip', usb, 'connected', true, false, 'disconnect', 'launchbar.entryLabel.disconnect', 'launchbar.entryTitle.busy'],
    ['offline wifi: connect', offlineWifi, 'offline', false, true, 'connect', 'launchbar.entryLabel.connect', 'launchbar.entryTitle.connect'],
    ['offline USB: blocked, offline', usb, 'offline', false, false, 'connect', 'launchbar.entryLabel.connect', 'device.connectBlocked.offline'],
    ['status unknown: blocked, checking', usb, 'unknown', false, false, 'connect', 'launchbar.entryLabel.connect', 'device.connectBlocked.checking'],
    ['serial pending: blocked, no id', pending, 'idle', false, false, 'connect', 'launchbar.entryLabel.connect', 'device.connectBlocked.noId'],
  ];
  for (const [name, device, status, busy, enabled, action, label, tip] of cases) {
    it(name, () => {
      const b = entryButton(device, status, busy);
      expect(b).toMatchObject({ enabled, labelKey: label, tipKey: tip });
      if (device) expect(b.action).toBe(action);
      if (device) expect(en(b.labelKey, b.labelParams)).toContain(device.alias);
    });
  }
});

describe('launch bar actions', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs one action at a time, clears the last error when pressed and keeps a failure', async () => {
    const calls: string[] = [];
    let next = deferred();
    const state = createLaunchBarState({
      connectDevice: (id) => (calls.push(`connect ${id}`), next.promise),
      disconnectDevice: (id) => (calls.push(`disconnect ${id}`), next.promise),
      copy: async () => {},
    });
    const first = state.press('a', 'connect');
    expect(get(state.busy)).toBe(true);
    await state.press('a', 'connect');
    expect(calls).toEqual(['connect a']);
    next.reject({ code: 'session.startFailed' });
    await first;
    expect(get(state.busy)).toBe(false);
    expect(get(state.actionError)).toEqual({ kind: 'connect', error: { code: 'session.startFailed' } });

    next = deferred();
    const second = state.press('a', 'disconnect');
    expect(get(state.actionError)).toBeNull();
    next.resolve();
    await second;
    expect(calls).toEqual(['connect a', 'disconnect a']);
    expect(get(state.actionError)).toBeNull();
  });

  it('shows the copied mark for 1400 ms, restarted by a new copy; a failure clears it and is kept until the next copy', async () => {
    let fail = false;
    const state = createLaunchBarState({
      connectDevice: async () => {},
      disconnectDevice: async () => {},
      copy: async () => {
        if (fail) throw { code: 'clipboard.unavailable' };
      },
    });
    await state.copy('x');
    expect(get(state.copied)).toBe(true);
    vi.advanceTimersByTime(1000);
    await state.copy('x');
    vi.advanceTimersByTime(1000);
    expect(get(state.copied)).toBe(true);
    vi.advanceTimersByTime(400);
    expect(get(state.copied)).toBe(false);

    await state.copy('x');
    fail = true;
    await state.copy('x');
    expect(get(state.copied)).toBe(false);
    expect(get(state.copyError)).toEqual({ error: { code: 'clipboard.unavailable' } });
    fail = false;
    const again = state.copy('x');
    expect(get(state.copyError)).toBeNull();
    await again;
    expect(get(state.copied)).toBe(true);
    state.dispose();
  });
});
