import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import type { UserMessage } from '../../shared/errors';
import type { SessionInfo } from '../../shared/ipcTypes';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { config, deferred, settle } from '../state/fixtures.test-support';
import { createAppListState, virtualLaunchArgs } from './appListState';
import { APP_LIST_PREFIX, PINS_KEY, USAGE_KEY } from './records';
import { memoryStore } from './memoryStore.test-support';

const DAY = 24 * 60 * 60 * 1000;
const NOW = 1_700_000_000_000;
const maps = { name: 'Maps', package: 'com.maps', system: false };
const clock = { system: true, name: 'Clock', package: 'com.clock' };

function setup(responses: Record<string, unknown> = {}, stored: Record<string, unknown> = {}, cfg: AppConfig = config()) {
  const fake = createFakeBackend({ list_device_apps: [maps], ...responses });
  const { store, map } = memoryStore(stored);
  let now = NOW;
  const sessionsStore = writable<SessionInfo[]>([]);
  const deviceWarnings = writable<Record<string, UserMessage>>({});
  const configStore = writable<AppConfig | null>(cfg);
  const state = createAppListState({
    backend: fake.backend,
    configStore,
    sessionsStore,
    deviceWarnings,
    deviceArgs: (id) => [`--device-args-of=${id}`],
    storage: store,
    now: () => now,
  });
  const fetches = () => fake.calls.filter((c) => c === 'list_device_apps').length;
  return { ...fake, state, map, sessionsStore, deviceWarnings, configStore, fetches, setNow: (t: number) => (now = t) };
}

describe('loading a device’s apps', () => {
  it.each([
    ['a list saved 6 days ago is used without a request', { v: 1, savedAt: NOW - 6 * DAY, apps: [clock] }, [clock], 0],
    ['a stored empty list is used without a request', { v: 1, savedAt: NOW - DAY, apps: [] }, [], 0],
    ['a list saved 8 days ago is fetched again', { v: 1, savedAt: NOW - 8 * DAY, apps: [clock] }, [maps], 1],
    ['a broken record is fetched again', { v: 1, savedAt: NOW, apps: [{ name: 'x' }] }, [maps], 1],
  ])('%s', async (_name, record, apps, requests) => {
    const s = setup({}, { [APP_LIST_PREFIX + 'a']: record });
    expect(await s.state.loadDeviceApps('a')).toEqual(apps);
    expect(s.fetches()).toBe(requests);
    expect(get(s.state.lists).a).toEqual({ apps, loading: false, error: null });
    if (requests > 0) expect(JSON.parse(s.map.get(APP_LIST_PREFIX + 'a')!)).toEqual({ v: 1, savedAt: NOW, apps: [maps] });
  });

  it('a list in memory answers at once; force fetches again and stores the reply with its time', async () => {
    const s = setup();
    await s.state.loadDeviceApps('a');
    s.map.clear();
    expect(await s.state.loadDeviceApps('a')).toEqual([maps]);
    expect(s.fetches()).toBe(1);
    s.responses.list_device_apps = [maps, clock];
    s.setNow(NOW + 5000);
    expect(await s.state.loadDeviceApps('a', true)).toEqual([maps, clock]);
    expect(s.fetches()).toBe(2);
    expect(JSON.parse(s.map.get(APP_LIST_PREFIX + 'a')!)).toMatchObject({ savedAt: NOW + 5000 });
  });

  it('loads at the same time share one request, also a forced one; the flag is up while it runs', async () => {
    const gate = deferred<unknown>();
    const s = setup({ list_device_apps: () => gate.promise });
    const first = s.state.loadDeviceApps('a');
    const second = s.state.loadDeviceApps('a');
    const forced = s.state.loadDeviceApps('a', true);
    expect(s.fetches()).toBe(1);
    expect(get(s.state.lists).a.loading).toBe(true);
    gate.resolve([clock]);
    expect(await Promise.all([first, second, forced])).toEqual([[clock], [clock], [clock]]);
    expect(get(s.state.lists).a.loading).toBe(false);
    await s.state.loadDeviceApps('a', true);
    expect(s.fetches()).toBe(2);
  });

  it('a failure is kept as the device’s error and passed on; the next load clears it and keeps an older list', async () => {
    const error = { code: 'device.appListFailed', detail: 'adb died' };
    const s = setup({
      list_device_apps: () => {
        throw error;
      },
    });
    await expect(s.state.loadDeviceApps('a')).rejects.toBe(error);
    expect(get(s.state.lists).a).toEqual({ apps: null, loading: false, error });
    s.responses.list_device_apps = [maps];
    await s.state.loadDeviceApps('a');
    expect(get(s.state.lists).a).toEqual({ apps: [maps], loading: false, error: null });
    s.responses.list_device_apps = () => Promise.reject(error);
    await expect(s.state.loadDeviceApps('a', true)).rejects.toBe(error);
    expect(get(s.state.lists).a).toEqual({ apps: [maps], loading: false, error });
  });

  it('a back end that throws before answering leaves nothing running', async () => {
    const s = setup();
    s.backend.invoke = () => {
      throw new Error('bridge gone');
    };
    await expect(s.state.loadDeviceApps('a')).rejects.toThrow('bridge gone');
    s.backend.invoke = (() => Promise.resolve([clock])) as typeof s.backend.invoke;
    expect(await s.state.loadDeviceApps('a')).toEqual([clock]);
  });

  it('a reply keeps only well-formed entries with their three fields', async () => {
    const s = setup({ list_device_apps: [{ ...maps, extra: 1 }, { name: 'n', package: '', system: false }, 'junk'] });
    expect(await s.state.loadDeviceApps('a')).toEqual([maps]);
  });
});

describe('pins, usage and forgetting a device', () => {
  it('pinning an app already pinned changes nothing; unpinning the last one removes the device', () => {
    const s = setup({}, { [PINS_KEY]: { v: 1, devices: { b: ['x'] } } });
    s.state.setAppPinned('a', 'p1', true);
    s.state.setAppPinned('a', 'p2', true);
    s.state.setAppPinned('a', 'p1', true);
    expect(get(s.state.pins)).toEqual({ b: ['x'], a: ['p1', 'p2'] });
    s.state.setAppPinned('a', 'p1', false);
    s.state.setAppPinned('a', 'p2', false);
    expect(get(s.state.pins)).toEqual({ b: ['x'] });
    expect(JSON.parse(s.map.get(PINS_KEY)!)).toEqual({ v: 1, devices: { b: ['x'] } });
  });

  it('a launch stores its time and counts from the stored count', () => {
    const s = setup({}, { [USAGE_KEY]: { v: 1, devices: { a: { p: { lastOpenedAt: 1, launchCount: 4 } } } } });
    s.setNow(NOW + 1);
    s.state.recordAppLaunch('a', 'p');
    s.state.recordAppLaunch('a', 'q');
    const expected = { a: { p: { lastOpenedAt: NOW + 1, launchCount: 5 }, q: { lastOpenedAt: NOW + 1, launchCount: 1 } } };
    expect(get(s.state.usage)).toEqual(expected);
    expect(JSON.parse(s.map.get(USAGE_KEY)!)).toEqual({ v: 1, devices: expected });
  });

  it('forgetting a device drops its list in memory and storage, its pins and its usage, and nothing of another', async () => {
    const s = setup(
      {},
      {
        [APP_LIST_PREFIX + 'b']: { v: 1, savedAt: NOW, apps: [clock] },
        [PINS_KEY]: { v: 1, devices: { a: ['com.maps'], b: ['com.clock'] } },
        [USAGE_KEY]: { v: 1, devices: { a: { p: { lastOpenedAt: 1, launchCount: 1 } }, b: { p: { lastOpenedAt: 1, launchCount: 1 } } } },
      },
    );
    await s.state.loadDeviceApps('a');
    s.state.forgetDeviceApps('a');
    expect(get(s.state.lists).a).toBeUndefined();
    expect(s.map.has(APP_LIST_PREFIX + 'a')).toBe(false);
    expect(s.map.has(APP_LIST_PREFIX + 'b')).toBe(true);
    expect(JSON.parse(s.map.get(PINS_KEY)!).devices).toEqual({ b: ['com.clock'] });
    expect(Object.keys(JSON.parse(s.map.get(USAGE_KEY)!).devices)).toEqual(['b']);
    await s.state.loadDeviceApps('a');
    expect(s.fetches()).toBe(2);
  });

  it('the sort is kept for the run and stored', () => {
    const s = setup();
    s.state.setAppSort({ mode: 'name', directions: { name: 'desc', package: 'asc' } });
    expect(get(s.state.sort)).toEqual({ mode: 'name', directions: { name: 'desc', package: 'asc' } });
    expect(JSON.parse(s.map.get('panelwright-ui-app-sort')!)).toEqual({ v: 2, mode: 'name', directions: { name: 'desc', package: 'asc' } });
  });
});

describe('opening an app', () => {
  const sessions = [{ id: 's1', deviceId: 'a' }];

  it.each([
    ['main', ['--device-args-of=a']],
    ['virtual', virtualLaunchArgs(config(), 'a', 'com.maps')],
  ] as const)('mode %s sends its arguments and, on success, counts the launch and takes sessions and warning', async (mode, args) => {
    const warning = { code: 'session.someWarning' };
    const s = setup({ open_app: { startedWindow: true, sessions, warning, notice: null } });
    s.deviceWarnings.set({ b: { code: 'x' } });
    const reply = await s.state.openDeviceApp('a', 'com.maps', mode);
    expect(reply.startedWindow).toBe(true);
    expect(s.args.find((c) => c.cmd === 'open_app')!.args).toEqual({
      request: { deviceId: 'a', packageName: 'com.maps', mode, args },
    });
    expect(get(s.state.usage).a['com.maps']).toEqual({ lastOpenedAt: NOW, launchCount: 1 });
    expect(get(s.sessionsStore)).toEqual(sessions);
    expect(get(s.deviceWarnings)).toEqual({ b: { code: 'x' }, a: warning });
  });

  it('a reply without a warning keeps the device’s warning; a failure counts nothing', async () => {
    const s = setup({ open_app: { startedWindow: false, sessions, warning: null, notice: null } });
    s.deviceWarnings.set({ a: { code: 'old' } });
    await s.state.openDeviceApp('a', 'com.maps', 'main');
    expect(get(s.deviceWarnings)).toEqual({ a: { code: 'old' } });
    const error = { code: 'device.openAppFailed' };
    s.responses.open_app = () => Promise.reject(error);
    await expect(s.state.openDeviceApp('a', 'com.clock', 'virtual')).rejects.toBe(error);
    await settle();
    expect(get(s.state.usage).a['com.clock']).toBeUndefined();
    expect(get(s.state.usage).a['com.maps'].launchCount).toBe(1);
  });
});

describe('the arguments of a launch in a new window', () => {
  const cfg = (appEnabled: unknown) =>
    config({
      defaults: {
        ...config().defaults!,
        advanced: { ...(config().defaults as Record<string, Record<string, unknown>>).advanced, customArgs: '-b 2M --max-fps 15' },
        record: { ...(config().defaults as Record<string, Record<string, unknown>>).record, noWindow: true },
      },
      overrides: { a: { enabled: true, values: { video: { maxSize: 800 } } } },
      appParams: { 'com.maps': { enabled: appEnabled, values: { video: { bitrate: 6 }, source: { newDisplayRes: '1280x720' } } } },
    } as Partial<AppConfig>);

  it('app values over device values over global ones, forced onto a new display with a window', () => {
    const args = virtualLaunchArgs(cfg(true), 'a', 'com.maps');
    expect(args).toContain('-b 6M');
    expect(args).toContain('-m 800');
    expect(args).toContain('--new-display=1280x720');
    expect(args).not.toContain('--no-window');
    // The app's bit rate beats the custom one; the custom frame rate stays.
    expect(args.join(' ')).not.toContain('2M');
    expect(args).toContain('--max-fps');
  });

  it.each([false, 'yes', undefined])('an app entry enabled as %j counts for nothing', (enabled) => {
    const args = virtualLaunchArgs(cfg(enabled), 'a', 'com.maps');
    expect(args).not.toContain('-b 6M');
    expect(args).toContain('--new-display');
    expect(args).toContain('-b');
  });
});
