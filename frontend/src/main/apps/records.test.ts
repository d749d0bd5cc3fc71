import { describe, expect, it } from 'vitest';
import {
  APP_LIST_PREFIX,
  LIST_MAX_AGE_MS,
  PINS_KEY,
  SORT_KEY,
  USAGE_KEY,
  readPins,
  readSort,
  readStoredList,
  readUsage,
  writeSort,
  writeStoredList,
} from './records';
import { memoryStore } from './memoryStore.test-support';

const DAY = 24 * 60 * 60 * 1000;
const NOW = 1_700_000_000_000;
const key = APP_LIST_PREFIX + 'dev';
const good = { name: 'Maps', package: 'com.maps', system: false };

describe('the stored app list of a device', () => {
  it.each([
    ['saved 6 days ago', { v: 1, savedAt: NOW - 6 * DAY, apps: [good] }, [good]],
    ['exactly 7 days old', { v: 1, savedAt: NOW - LIST_MAX_AGE_MS, apps: [good] }, [good]],
    ['an empty list', { v: 1, savedAt: NOW, apps: [] }, []],
    ['one valid and one broken entry', { v: 1, savedAt: NOW, apps: [good, { name: '', package: 'x', system: true }] }, [good]],
    ['entries with extra fields', { v: 1, savedAt: NOW, apps: [{ ...good, icon: 'x' }] }, [good]],
  ])('%s is used', (_name, record, apps) => {
    const { store, map } = memoryStore({ [key]: record });
    expect(readStoredList(store, 'dev', NOW)).toEqual(apps);
    expect(map.has(key)).toBe(true);
  });

  it.each([
    ['saved 8 days ago', { v: 1, savedAt: NOW - 8 * DAY, apps: [good] }],
    ['one millisecond past 7 days', { v: 1, savedAt: NOW - LIST_MAX_AGE_MS - 1, apps: [good] }],
    ['another version', { v: 2, savedAt: NOW, apps: [good] }],
    ['a non-finite time', { v: 1, savedAt: null, apps: [good] }],
    ['a time as text', { v: 1, savedAt: String(NOW), apps: [good] }],
    ['apps not a list', { v: 1, savedAt: NOW, apps: { 0: good } }],
    ['only broken entries', { v: 1, savedAt: NOW, apps: [{ name: 'a', package: 'b', system: 'no' }, { package: 'c' }] }],
    ['a list, not a record', [good]],
    ['text that is not JSON', '{v:1'],
  ])('%s is removed and reads as absent', (_name, record) => {
    const { store, map } = memoryStore({ [key]: record });
    expect(readStoredList(store, 'dev', NOW)).toBeNull();
    expect(map.has(key)).toBe(false);
  });

  it('what is written reads back with its time', () => {
    const { store } = memoryStore();
    writeStoredList(store, 'dev', [good], NOW);
    expect(readStoredList(store, 'dev', NOW + 6 * DAY)).toEqual([good]);
    expect(readStoredList(store, 'dev', NOW + 8 * DAY)).toBeNull();
  });
});

describe('pins and usage records', () => {
  it.each([
    ['duplicates and non-texts go, first occurrence kept', { v: 1, devices: { a: ['p2', 'p1', 'p2', '', 3] } }, { a: ['p2', 'p1'] }, true],
    ['a device without a package left is dropped', { v: 1, devices: { a: [''], b: ['p'] } }, { b: ['p'] }, true],
    ['a device whose value is not a list is dropped', { v: 1, devices: { a: 'p', b: ['p'] } }, { b: ['p'] }, true],
    ['nothing left of a non-empty record removes the key', { v: 1, devices: { a: [], b: [null] } }, {}, false],
    ['an empty record stays', { v: 1, devices: {} }, {}, true],
    ['another version removes the key', { v: 2, devices: { a: ['p'] } }, {}, false],
    ['devices not an object removes the key', { v: 1, devices: [['p']] }, {}, false],
  ])('pins: %s', (_name, record, pins, kept) => {
    const { store, map } = memoryStore({ [PINS_KEY]: record });
    expect(readPins(store)).toEqual(pins);
    expect(map.has(PINS_KEY)).toBe(kept);
  });

  it.each([
    [
      'only entries with a time not below 0 and a whole count not below 0 stay',
      {
        v: 1,
        devices: {
          a: {
            ok: { lastOpenedAt: 5, launchCount: 2 },
            zero: { lastOpenedAt: 0, launchCount: 0 },
            neg: { lastOpenedAt: -1, launchCount: 1 },
            frac: { lastOpenedAt: 5, launchCount: 1.5 },
            inf: { lastOpenedAt: Infinity, launchCount: 1 },
            text: { lastOpenedAt: '5', launchCount: 1 },
          },
          b: { bad: { lastOpenedAt: 1, launchCount: -1 } },
        },
      },
      { a: { ok: { lastOpenedAt: 5, launchCount: 2 }, zero: { lastOpenedAt: 0, launchCount: 0 } } },
      true,
    ],
    ['nothing left removes the key', { v: 1, devices: { a: { p: { lastOpenedAt: 1 } } } }, {}, false],
    ['a device value that is a list is dropped', { v: 1, devices: { a: [{ lastOpenedAt: 1, launchCount: 1 }] } }, {}, false],
  ])('usage: %s', (_name, record, usage, kept) => {
    const { store, map } = memoryStore({ [USAGE_KEY]: record });
    expect(readUsage(store)).toEqual(usage);
    expect(map.has(USAGE_KEY)).toBe(kept);
  });
});

describe('the stored sort', () => {
  const def = { mode: 'default', directions: { name: 'asc', package: 'asc' } };
  it.each([
    ['nothing stored', undefined, def, false],
    ['version 2', { v: 2, mode: 'package', directions: { name: 'desc', package: 'asc' } }, { mode: 'package', directions: { name: 'desc', package: 'asc' } }, true],
    ['version 1 by name, descending', { v: 1, mode: 'name', desc: true }, { mode: 'name', directions: { name: 'desc', package: 'asc' } }, true],
    ['version 1 by package, ascending', { v: 1, mode: 'package', desc: false }, { mode: 'package', directions: { name: 'asc', package: 'asc' } }, true],
    ['version 1 recent keeps both directions ascending', { v: 1, mode: 'recent', desc: true }, { mode: 'recent', directions: { name: 'asc', package: 'asc' } }, true],
    ['an unknown mode', { v: 2, mode: 'size', directions: { name: 'asc', package: 'asc' } }, def, false],
    ['a bad direction', { v: 2, mode: 'name', directions: { name: 'up', package: 'asc' } }, def, false],
    ['no directions', { v: 2, mode: 'name' }, def, false],
    ['version 1 without a boolean direction', { v: 1, mode: 'name', desc: 'yes' }, def, false],
    ['another version', { v: 3, mode: 'name', directions: { name: 'asc', package: 'asc' } }, def, false],
  ])('%s', (_name, record, sort, kept) => {
    const { store, map } = memoryStore(record === undefined ? {} : { [SORT_KEY]: record });
    expect(readSort(store)).toEqual(sort);
    expect(map.has(SORT_KEY)).toBe(kept);
  });

  it('a version-1 record is read but not rewritten; a written sort is version 2', () => {
    const { store, map } = memoryStore({ [SORT_KEY]: { v: 1, mode: 'name', desc: true } });
    readSort(store);
    expect(JSON.parse(map.get(SORT_KEY)!)).toEqual({ v: 1, mode: 'name', desc: true });
    writeSort(store, { mode: 'recent', directions: { name: 'desc', package: 'asc' } });
    expect(JSON.parse(map.get(SORT_KEY)!)).toEqual({ v: 2, mode: 'recent', directions: { name: 'desc', package: 'asc' } });
  });
});
