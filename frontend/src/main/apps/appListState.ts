// The app lists of the run: per device the fetched list (kept in memory for the run and in
// local storage for seven days), its loading flag, its last error and the one request in
// flight; the pins, usage counts and sort order; and opening an app through the back end.
// The lists, pins, usage and sort outlive any dialog that shows them.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import type { Backend } from '../../shared/backend';
import type { AppConfig } from '../../shared/config';
import type { UserMessage } from '../../shared/errors';
import type { SessionInfo } from '../../shared/ipcTypes';
import { composeArgs } from '../../shared/params/compose';
import {
  appLaunchParams,
  appOverlay,
  forceVirtualDisplay,
  isPlainObject,
  overrideRefs,
  validateParams,
  valueRefs,
} from '../../shared/params/model';
import {
  cleanEntries,
  localKeyStore,
  readPins,
  readSort,
  readStoredList,
  readUsage,
  removeStoredList,
  writePins,
  writeSort,
  writeStoredList,
  writeUsage,
  type AppEntry,
  type AppSort,
  type KeyStore,
  type Pins,
  type Usage,
} from './records';

export type OpenMode = 'main' | 'virtual';

export interface DeviceApps {
  /** null until a list was loaded (fetched or read from storage) for the device. */
  apps: AppEntry[] | null;
  loading: boolean;
  error: unknown;
}

export interface OpenAppResult {
  startedWindow: boolean;
  sessions: SessionInfo[];
  warning?: UserMessage | null;
  notice?: UserMessage | null;
}

export interface AppListDeps {
  backend: Pick<Backend, 'invoke'>;
  configStore: Readable<AppConfig | null>;
  sessionsStore: Writable<SessionInfo[]>;
  deviceWarnings: Writable<Record<string, UserMessage>>;
  /** The composed list of the device's own launch (the connect request's arguments). */
  deviceArgs: (deviceId: string) => string[];
  storage?: KeyStore;
  now?: () => number;
}

const EMPTY: DeviceApps = { apps: null, loading: false, error: null };

/** The arguments of a launch in a new window: app over device over global, forced onto a virtual display. */
export function virtualLaunchArgs(config: AppConfig | null, deviceId: string, packageName: string): string[] {
  const params = appLaunchParams(config, deviceId, packageName);
  const forced = forceVirtualDisplay(params);
  const overrides = config && isPlainObject(config.overrides) ? config.overrides : {};
  const priority = new Set([...overrideRefs(overrides[deviceId]), ...valueRefs(appOverlay(config, packageName)), ...forced]);
  return composeArgs(params, validateParams(params), priority);
}

export function createAppListState(deps: AppListDeps) {
  const storage = deps.storage ?? localKeyStore;
  const now = deps.now ?? Date.now;
  const lists = writable<Record<string, DeviceApps>>({});
  const pins = writable<Pins>(readPins(storage));
  const usage = writable<Usage>(readUsage(storage));
  const sort = writable<AppSort>(readSort(storage));
  const inFlight = new Map<string, Promise<AppEntry[]>>();

  const entryOf = (deviceId: string): DeviceApps => get(lists)[deviceId] ?? EMPTY;
  const patch = (deviceId: string, change: Partial<DeviceApps>) =>
    lists.update((all) => ({ ...all, [deviceId]: { ...(all[deviceId] ?? EMPTY), ...change } }));

  /**
   * The device's apps. Without force: the list in memory, else a valid stored list, else a
   * fetch. A fetch already running for the device is shared. Rejects with the back end's
   * error, which also stays as the device's error.
   */
  function loadDeviceApps(deviceId: string, force = false): Promise<AppEntry[]> {
    const known = entryOf(deviceId).apps;
    if (!force && known !== null) return Promise.resolve(known);
    const running = inFlight.get(deviceId);
    if (running) return running;
    if (!force) {
      const stored = readStoredList(storage, deviceId, now());
      if (stored !== null) {
        patch(deviceId, { apps: stored });
        return Promise.resolve(stored);
      }
    }
    patch(deviceId, { loading: true, error: null });
    // A back end that fails before its first await settles the request before it is
    // registered; it must then not stay registered as running.
    let settled = false;
    const request = (async () => {
      try {
        const reply = await deps.backend.invoke<unknown>('list_device_apps', { deviceId });
        const apps = Array.isArray(reply) ? cleanEntries(reply) : [];
        patch(deviceId, { apps });
        writeStoredList(storage, deviceId, apps, now());
        return apps;
      } catch (e) {
        patch(deviceId, { error: e });
        throw e;
      } finally {
        settled = true;
        patch(deviceId, { loading: false });
        inFlight.delete(deviceId);
      }
    })();
    if (!settled) inFlight.set(deviceId, request);
    return request;
  }

  function setAppPinned(deviceId: string, packageName: string, pinned: boolean): void {
    const all = { ...get(pins) };
    const current = all[deviceId] ?? [];
    if (pinned) {
      if (current.includes(packageName)) return;
      all[deviceId] = [...current, packageName];
    } else {
      if (!current.includes(packageName)) return;
      const rest = current.filter((p) => p !== packageName);
      if (rest.length > 0) all[deviceId] = rest;
      else delete all[deviceId];
    }
    pins.set(all);
    writePins(storage, all);
  }

  function recordAppLaunch(deviceId: string, packageName: string): void {
    const all = { ...get(usage) };
    const device = { ...(all[deviceId] ?? {}) };
    device[packageName] = { lastOpenedAt: now(), launchCount: (device[packageName]?.launchCount ?? 0) + 1 };
    all[deviceId] = device;
    usage.set(all);
    writeUsage(storage, all);
  }

  function setAppSort(next: AppSort): void {
    const value: AppSort = { mode: next.mode, directions: { ...next.directions } };
    sort.set(value);
    writeSort(storage, value);
  }

  /** Called when the device is deleted: its list in memory and in storage, its pins and usage go. */
  function forgetDeviceApps(deviceId: string): void {
    lists.update((all) => {
      const next = { ...all };
      delete next[deviceId];
      return next;
    });
    removeStoredList(storage, deviceId);
    const p = get(pins);
    if (deviceId in p) {
      const next = { ...p };
      delete next[deviceId];
      pins.set(next);
      writePins(storage, next);
    }
    const u = get(usage);
    if (deviceId in u) {
      const next = { ...u };
      delete next[deviceId];
      usage.set(next);
      writeUsage(storage, next);
    }
  }

  /**
   * Opens an app through the back end; rejects with its error and then records nothing. On
   * success the launch is counted, the sessions are taken and a warning is kept for the device.
   */
  async function openDeviceApp(deviceId: string, packageName: string, mode: OpenMode): Promise<OpenAppResult> {
    const args = mode === 'main' ? deps.deviceArgs(deviceId) : virtualLaunchArgs(get(deps.configStore), deviceId, packageName);
    const reply = await deps.backend.invoke<OpenAppResult>('open_app', {
      request: { deviceId, packageName, mode, args },
    });
    recordAppLaunch(deviceId, packageName);
    if (Array.isArray(reply?.sessions)) deps.sessionsStore.set(reply.sessions);
    const warning = reply?.warning;
    if (warning) deps.deviceWarnings.update((w) => ({ ...w, [deviceId]: warning }));
    return reply;
  }

  return {
    lists: { subscribe: lists.subscribe } as Readable<Record<string, DeviceApps>>,
    pins: { subscribe: pins.subscribe } as Readable<Pins>,
    usage: { subscribe: usage.subscribe } as Readable<Usage>,
    sort: { subscribe: sort.subscribe } as Readable<AppSort>,
    loadDeviceApps,
    setAppPinned,
    recordAppLaunch,
    setAppSort,
    forgetDeviceApps,
    openDeviceApp,
  };
}

export type AppListState = ReturnType<typeof createAppListState>;
