// The app list's records in the webview's local storage: each device's fetched list (kept for
// seven days), the pinned packages, the per-app usage counts and the chosen sort. Every reader
// checks its record and removes a record that fails, so a damaged or outdated value behaves as
// if nothing were stored. Storage that refuses a call reads as empty and drops writes.
import { isPlainObject } from '../../shared/params/model';

export interface AppEntry {
  name: string;
  package: string;
  system: boolean;
}

export interface AppUsage {
  lastOpenedAt: number;
  launchCount: number;
}

export type SortMode = 'default' | 'name' | 'package' | 'recent';
export type SortDirection = 'asc' | 'desc';

export interface AppSort {
  mode: SortMode;
  directions: { name: SortDirection; package: SortDirection };
}

/** device id -> package names, in pin order. */
export type Pins = Record<string, string[]>;
/** device id -> package -> usage. */
export type Usage = Record<string, Record<string, AppUsage>>;

export const APP_LIST_PREFIX = 'panelwright-app-list:';
export const PINS_KEY = 'panelwright-app-pins';
export const USAGE_KEY = 'panelwright-app-usage';
export const SORT_KEY = 'panelwright-ui-app-sort';
export const LIST_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

export const SORT_MODES: readonly SortMode[] = ['default', 'recent', 'name', 'package'];

export function defaultSort(): AppSort {
  return { mode: 'default', directions: { name: 'asc', package: 'asc' } };
}

/** The few storage calls the records need; every implementation must swallow its own failures. */
export interface KeyStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export const localKeyStore: KeyStore = {
  get(key) {
    try {
      return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      if (typeof localStorage !== 'undefined') localStorage.setItem(key, value);
    } catch {
      /* refused: the value lives for this run only */
    }
  },
  remove(key) {
    try {
      if (typeof localStorage !== 'undefined') localStorage.removeItem(key);
    } catch {
      /* refused: the next read checks the record again */
    }
  },
};

/** The parsed JSON of a key, or undefined when nothing readable is stored (a bad text is removed). */
function readJson(store: KeyStore, key: string): unknown {
  const raw = store.get(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    store.remove(key);
    return undefined;
  }
}

const isText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function isAppEntry(v: unknown): v is AppEntry {
  return isPlainObject(v) && isText(v.name) && isText(v.package) && typeof v.system === 'boolean';
}

/** Only the three fields, so a stored or fetched entry carries nothing else along. */
export function cleanEntries(list: unknown[]): AppEntry[] {
  return list.filter(isAppEntry).map((e) => ({ name: e.name, package: e.package, system: e.system }));
}

/** A device's stored list when it is valid and at most seven days old; otherwise the key is removed. */
export function readStoredList(store: KeyStore, deviceId: string, now: number): AppEntry[] | null {
  const key = APP_LIST_PREFIX + deviceId;
  const rec = readJson(store, key);
  if (rec === undefined) return null;
  const fail = () => {
    store.remove(key);
    return null;
  };
  if (!isPlainObject(rec) || rec.v !== 1) return fail();
  const savedAt = rec.savedAt;
  if (typeof savedAt !== 'number' || !Number.isFinite(savedAt) || !Array.isArray(rec.apps)) return fail();
  if (now - savedAt > LIST_MAX_AGE_MS) return fail();
  const apps = cleanEntries(rec.apps);
  if (rec.apps.length > 0 && apps.length === 0) return fail();
  return apps;
}

export function writeStoredList(store: KeyStore, deviceId: string, apps: AppEntry[], now: number): void {
  store.set(APP_LIST_PREFIX + deviceId, JSON.stringify({ v: 1, savedAt: now, apps }));
}

export function removeStoredList(store: KeyStore, deviceId: string): void {
  store.remove(APP_LIST_PREFIX + deviceId);
}

/**
 * Reads a {v: 1, devices: {...}} record, keeping per device what `clean` returns (null drops the
 * device). A record that fails its checks, or had devices and keeps none, is removed.
 */
function readPerDevice<T>(store: KeyStore, key: string, clean: (v: unknown) => T | null): Record<string, T> {
  const rec = readJson(store, key);
  if (rec === undefined) return {};
  if (!isPlainObject(rec) || rec.v !== 1 || !isPlainObject(rec.devices)) {
    store.remove(key);
    return {};
  }
  const out: Record<string, T> = {};
  const entries = Object.entries(rec.devices);
  for (const [id, value] of entries) {
    const kept = clean(value);
    if (kept !== null) out[id] = kept;
  }
  if (entries.length > 0 && Object.keys(out).length === 0) store.remove(key);
  return out;
}

export function readPins(store: KeyStore): Pins {
  return readPerDevice(store, PINS_KEY, (value) => {
    if (!Array.isArray(value)) return null;
    const kept = [...new Set(value.filter(isText))];
    return kept.length > 0 ? kept : null;
  });
}

export function writePins(store: KeyStore, pins: Pins): void {
  store.set(PINS_KEY, JSON.stringify({ v: 1, devices: pins }));
}

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;
const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

export function readUsage(store: KeyStore): Usage {
  return readPerDevice(store, USAGE_KEY, (value) => {
    if (!isPlainObject(value)) return null;
    const kept: Record<string, AppUsage> = {};
    for (const [pkg, u] of Object.entries(value)) {
      if (isText(pkg) && isPlainObject(u) && isTime(u.lastOpenedAt) && isCount(u.launchCount)) {
        kept[pkg] = { lastOpenedAt: u.lastOpenedAt, launchCount: u.launchCount };
      }
    }
    return Object.keys(kept).length > 0 ? kept : null;
  });
}

export function writeUsage(store: KeyStore, usage: Usage): void {
  store.set(USAGE_KEY, JSON.stringify({ v: 1, devices: usage }));
}

const isMode = (v: unknown): v is SortMode => typeof v === 'string' && (SORT_MODES as readonly string[]).includes(v);
const isDirection = (v: unknown): v is SortDirection => v === 'asc' || v === 'desc';

/**
 * The stored sort, or the default. A version-1 record ({mode, desc}) is still read, its
 * direction going to its own mode when that is "name" or "package"; it is not rewritten.
 */
export function readSort(store: KeyStore): AppSort {
  const rec = readJson(store, SORT_KEY);
  if (rec === undefined) return defaultSort();
  const fail = () => {
    store.remove(SORT_KEY);
    return defaultSort();
  };
  if (!isPlainObject(rec) || !isMode(rec.mode)) return fail();
  if (rec.v === 2) {
    const d = rec.directions;
    if (!isPlainObject(d) || !isDirection(d.name) || !isDirection(d.package)) return fail();
    return { mode: rec.mode, directions: { name: d.name, package: d.package } };
  }
  if (rec.v === 1) {
    if (typeof rec.desc !== 'boolean') return fail();
    const sort: AppSort = { mode: rec.mode, directions: { name: 'asc', package: 'asc' } };
    if (rec.mode === 'name' || rec.mode === 'package') sort.directions[rec.mode] = rec.desc ? 'desc' : 'asc';
    return sort;
  }
  return fail();
}

export function writeSort(store: KeyStore, sort: AppSort): void {
  store.set(SORT_KEY, JSON.stringify({ v: 2, mode: sort.mode, directions: sort.directions }));
}
