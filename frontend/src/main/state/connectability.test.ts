import { describe, expect, it } from 'vitest';
import { blockedReason, isConnectable, statusOf, type KnownStatus } from './connectability';

const usb = (connectionId?: string) => ({ kind: 'usb', connectionId });
const wifi = (connectionId?: string) => ({ kind: 'wifi', connectionId });

describe('device connectability', () => {
  const cases: [string, { kind: string; connectionId?: string }, KnownStatus, boolean, string | null][] = [
    ['idle USB with a serial', usb('R58M'), 'idle', true, null],
    ['idle wifi with an address', wifi('10.0.0.2:5555'), 'idle', true, null],
    ['connected', usb('R58M'), 'connected', false, 'device.connectBlocked.connected'],
    ['connected without an id', usb(), 'connected', false, 'device.connectBlocked.connected'],
    ['status unknown', usb('R58M'), 'unknown', false, 'device.connectBlocked.checking'],
    ['status unknown, no id: still checking first', usb(), 'unknown', false, 'device.connectBlocked.checking'],
    ['offline USB with a serial', usb('R58M'), 'offline', false, 'device.connectBlocked.offline'],
    ['offline wifi with an address: re-linked by the connect', wifi('10.0.0.2:5555'), 'offline', true, null],
    ['offline wifi without an address is still a wifi device', wifi(), 'offline', true, null],
    ['idle USB whose serial is pending', usb(), 'idle', false, 'device.connectBlocked.noId'],
    ['idle USB with a blank serial', usb('  '), 'idle', false, 'device.connectBlocked.noId'],
    ['offline USB whose serial is pending', usb(), 'offline', false, 'device.connectBlocked.noId'],
  ];
  for (const [name, device, status, connectable, reason] of cases) {
    it(name, () => {
      expect(isConnectable(device, status)).toBe(connectable);
      expect(blockedReason(device, status)).toBe(reason);
    });
  }

  it('reads a status from the statuses, unknown when absent or not a known value', () => {
    const statuses = { a: 'idle', b: 'connected', c: 'offline', d: 'weird' };
    expect(['a', 'b', 'c', 'd', 'e'].map((id) => statusOf(statuses, id))).toEqual(['idle', 'connected', 'offline', 'unknown', 'unknown']);
    expect(statusOf(null, 'a')).toBe('unknown');
    expect(statusOf({}, 'toString')).toBe('unknown');
  });
});
