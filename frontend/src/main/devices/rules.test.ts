import { describe, expect, it } from 'vitest';
import {
  appListBlockedReason,
  canConnect,
  connectBlockedReason,
  connectHint,
  controllerEntry,
  controllerTipKey,
  offlineNoteKey,
  statusOf,
  type LiveStatus,
} from './rules';

const usb = { kind: 'usb', connectionId: 'R58M' };
const usbNoId = { kind: 'usb', connectionId: '  ' };
const wifi = { kind: 'wifi', connectionId: '192.168.1.20:5555' };

describe('device rules', () => {
  // device, status -> can connect, blocked reason, connect tooltip, app list (env ready), offline note
  const cases: [string, { kind: string; connectionId?: string }, LiveStatus, boolean, string, string, string, string][] = [
    ['idle usb', usb, 'idle', true, '', 'device.connectHint.connect', '', ''],
    ['idle usb without id', usbNoId, 'idle', false, 'device.connectBlocked.noId', 'device.connectBlocked.noId', 'device.connectBlocked.noId', ''],
    ['connected', usb, 'connected', false, 'device.connectBlocked.connected', 'device.connectHint.connected', '', ''],
    ['unknown', usb, 'unknown', false, 'device.connectBlocked.checking', 'device.connectBlocked.checking', 'device.appListBlockedChecking', ''],
    ['unknown without id', usbNoId, 'unknown', false, 'device.connectBlocked.checking', 'device.connectBlocked.checking', 'device.appListBlockedChecking', ''],
    ['offline usb', usb, 'offline', false, 'device.connectBlocked.offline', 'device.connectBlocked.offline', 'device.appListBlockedOffline', 'device.offlineNotConnectable'],
    ['offline usb without id', usbNoId, 'offline', false, 'device.connectBlocked.noId', 'device.connectBlocked.noId', 'device.appListBlockedOffline', 'device.offlineSerialPending'],
    ['offline wifi', wifi, 'offline', true, '', 'device.connectHint.offlineWifi', '', 'device.offlineTryConnect'],
    ['idle wifi', wifi, 'idle', true, '', 'device.connectHint.connect', '', ''],
  ];
  it.each(cases)('%s', (_name, device, status, can, blocked, hint, apps, note) => {
    expect(canConnect(device, status)).toBe(can);
    expect(connectBlockedReason(device, status)).toBe(blocked);
    expect(connectHint(device, status)).toBe(hint);
    expect(appListBlockedReason(device, status, true)).toBe(apps);
    expect(appListBlockedReason(device, status, false)).toBe('device.appListBlockedEnv');
    expect(offlineNoteKey(device, status)).toBe(note);
  });

  it('reads only the three known statuses; anything else is unknown', () => {
    expect(statusOf({ a: 'idle', b: 'weird' }, 'a')).toBe('idle');
    expect(statusOf({ a: 'idle', b: 'weird' }, 'b')).toBe('unknown');
    expect(statusOf({}, 'x')).toBe('unknown');
    expect(statusOf(null, 'x')).toBe('unknown');
  });

  it('finds a device in the controller state and names why its controller is unavailable', () => {
    const state = {
      locked: false,
      devices: [
        { deviceId: 'a', available: true, enabled: true },
        { deviceId: 'b', available: true, enabled: false },
        { deviceId: 'c', available: false, enabled: false, reason: 'virtual' },
        { deviceId: 'd', available: false, enabled: false, reason: 'noSession' },
      ],
    };
    const tips = ['a', 'b', 'c', 'd', 'missing'].map((id) => controllerTipKey(controllerEntry(state, id)));
    expect(tips).toEqual([
      'device.controllerHideTip',
      'device.controllerShowTip',
      'device.controllerBlockedVirtual',
      'device.controllerBlockedNoSession',
      'device.controllerBlockedNoSession',
    ]);
    expect(controllerEntry(state, 'a')).toMatchObject({ available: true, enabled: true });
    expect(controllerEntry(null, 'a')).toMatchObject({ available: false, enabled: false });
    // A malformed state (the boot fake answers devices as an object) reads as unavailable.
    expect(controllerEntry({ devices: {} }, 'a').available).toBe(false);
  });
});
