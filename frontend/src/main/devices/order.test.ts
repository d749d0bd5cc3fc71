import { describe, expect, it } from 'vitest';
import type { Device, DeviceList } from '../../shared/config';
import { heldOrder, manualRanks, membershipSignature, sortDevices } from './order';

const d = (id: string, alias = id, lastSessionStartedAt: number | null = null): Device => ({
  id,
  alias,
  kind: 'usb',
  serial: id,
  ip: '',
  port: 0,
  connectionId: id,
  lastSessionStartedAt,
});

const list = (sortMode: string, directions: Partial<DeviceList['directions']> = {}, manualOrder: string[] = []) => ({
  sortMode,
  directions: { status: 'asc', name: 'asc', lastConnected: 'desc', ...directions },
  manualOrder,
});

describe('display order', () => {
  it('ranks devices missing from the manual order after it, in list order', () => {
    const devices = [d('a'), d('b'), d('c'), d('e')];
    expect([...manualRanks(devices, ['c', 'gone', 'a'])]).toEqual([
      ['c', 0],
      ['gone', 1],
      ['a', 2],
      ['b', 4],
      ['e', 6],
    ]);
  });

  const statuses = { a: 'offline', b: 'idle', c: 'connected', e: 'idle' };
  const devices = [d('a', 'phone 10', 100), d('b', 'Phone 2', null), d('c', ' Tablet', 300), d('e', 'Éclair', 200), d('u', 'phone 2', null)];
  // Manual order c, u, a; then b and e in list order. Ties fall back to it.
  const manual = ['c', 'u', 'a'];
  const cases: [string, ReturnType<typeof list>, string[]][] = [
    ['manual', list('manual', {}, manual), ['c', 'u', 'a', 'b', 'e']],
    ['unknown mode falls back to manual', list('bogus', {}, manual), ['c', 'u', 'a', 'b', 'e']],
    ['status ascending', list('status', {}, manual), ['c', 'b', 'e', 'u', 'a']],
    ['status descending keeps ties in manual order', list('status', { status: 'desc' }, manual), ['a', 'u', 'b', 'e', 'c']],
    ['name: digit runs by value, case ignored, ties manual', list('name', {}, manual), ['e', 'u', 'b', 'a', 'c']],
    ['name descending keeps ties in manual order', list('name', { name: 'desc' }, manual), ['c', 'a', 'u', 'b', 'e']],
    ['last connected, newest first', list('lastConnected', {}, manual), ['c', 'e', 'a', 'u', 'b']],
    ['last connected ascending: never connected still last', list('lastConnected', { lastConnected: 'asc' }, manual), ['a', 'e', 'c', 'u', 'b']],
    ['last connected, any other direction is newest first', list('lastConnected', { lastConnected: 'sideways' }, manual), ['c', 'e', 'a', 'u', 'b']],
  ];
  it.each(cases)('%s', (_n, l, expected) => {
    expect(sortDevices(devices, statuses, l, 'en').map((x) => x.id)).toEqual(expected);
  });

  it('sorts Phone 2 before Phone 10 in both languages and collates Chinese names in Chinese', () => {
    const two = [d('x', 'Phone 10'), d('y', 'Phone 2')];
    for (const lang of ['en', 'zh'] as const) expect(sortDevices(two, {}, list('name'), lang).map((x) => x.alias)).toEqual(['Phone 2', 'Phone 10']);
    const han = [d('z', '张三'), d('l', '李四'), d('w', '王五')];
    expect(sortDevices(han, {}, list('name'), 'zh').map((x) => x.alias)).toEqual(['李四', '王五', '张三']);
  });

  it('does not change the list it was given', () => {
    const input = [d('b'), d('a')];
    sortDevices(input, {}, list('name'), 'en');
    expect(input.map((x) => x.id)).toEqual(['b', 'a']);
  });

  it('holds a frozen order, dropping gone devices and appending new ones', () => {
    expect(heldOrder(['c', 'a', 'b'], ['a', 'b', 'c'])).toEqual(['c', 'a', 'b']);
    expect(heldOrder(['c', 'a', 'b'], ['n', 'a', 'c', 'm'])).toEqual(['c', 'a', 'n', 'm']);
  });

  it('gives one signature per set of ids, whatever the order', () => {
    expect(membershipSignature(['b', 'a'])).toBe(membershipSignature(['a', 'b']));
    expect(membershipSignature(['a', 'b'])).not.toBe(membershipSignature(['a', 'b', 'c']));
  });
});
