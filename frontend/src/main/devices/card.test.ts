import { describe, expect, it } from 'vitest';
import type { Device } from '../../shared/config';
import { translateIn, type Translate } from '../../shared/i18n';
import { cardView, type CardInput } from './card';

const en: Translate = (k, p) => translateIn('en', k, p);
const NOW = 1_700_000_000_000;
const all = { connectAll: true, disconnectAll: true, sort: true, displayMode: true, appList: true, params: true, controller: true, delete: true };

function input(device: Partial<Device>, extra: Partial<CardInput> = {}): CardInput {
  return {
    device: { id: 'a', alias: 'A', kind: 'usb', serial: 'S', ip: '', port: 0, connectionId: 'S', lastSessionStartedAt: null, ...device },
    status: 'idle',
    card: { issue: null, busy: false, inlineError: '' },
    notice: undefined,
    controller: { deviceId: 'a', available: false, enabled: false, reason: 'noSession' },
    envReady: true,
    overridesActive: false,
    controls: all,
    now: NOW,
    ...extra,
  };
}

describe('card view', () => {
  it('an idle device with a last start offers Connect and says when it last connected', () => {
    const v = cardView(en, input({ lastSessionStartedAt: NOW - 3 * 60_000 }));
    expect(v).toMatchObject({
      statusLabel: 'Online',
      kindTag: 'USB',
      connectionText: 'S',
      offlineNote: '',
      lastConnected: 'Last connected 3 minutes ago',
      connect: { action: 'connect', label: 'Connect', tip: 'Connect this device', disabled: false },
      appList: { shown: true, disabled: false, tip: 'Browse and open apps on this device' },
      controller: { pressed: false, disabled: true, tip: 'Connect the device to show the controller' },
    });
  });

  it('a connected device offers Disconnect, hides its last start and shows its controller state', () => {
    const v = cardView(
      en,
      input(
        { lastSessionStartedAt: NOW - 1000 },
        { status: 'connected', controller: { deviceId: 'a', available: true, enabled: true }, card: { issue: null, busy: true, inlineError: '' } },
      ),
    );
    expect(v.connect).toEqual({ action: 'disconnect', label: 'Disconnecting…', tip: 'Disconnect this device', disabled: true, busy: true });
    expect(v.lastConnected).toBe('');
    expect(v.controller).toMatchObject({ pressed: true, disabled: false, tip: 'Hide the floating controller for this device' });
  });

  it('an offline USB device without a serial is pending and blocked', () => {
    const v = cardView(en, input({ serial: '', connectionId: '' }, { status: 'offline' }));
    expect(v).toMatchObject({
      connectionText: '(pending)',
      hasConnectionId: false,
      offlineNote: 'Serial pending',
      connect: { disabled: true, tip: 'The connection ID is still pending (serial unknown); cannot connect yet' },
      appList: { disabled: true, tip: 'The device is offline, so apps cannot be listed' },
    });
  });

  it('an offline wifi device may still connect and list apps', () => {
    const v = cardView(en, input({ kind: 'wifi', ip: '10.0.0.2', port: 5555, connectionId: '10.0.0.2:5555' }, { status: 'offline' }));
    expect(v).toMatchObject({
      kindTag: 'WiFi',
      offlineNote: 'Can try to connect',
      connect: { disabled: false, tip: 'Connect first retries the link; if the port changed, it re-resolves and retries once' },
      appList: { disabled: false },
    });
  });

  it('marks active device parameters, blocks the app list without an environment and hides switched-off actions', () => {
    const v = cardView(en, input({}, { overridesActive: true, envReady: false, controls: { ...all, appList: false, delete: false } }));
    expect(v.params).toEqual({ shown: true, on: true, tip: 'Device parameters on, taking priority over global parameters' });
    expect(v.appList).toMatchObject({ shown: false, disabled: true, tip: 'The scrcpy environment is not ready, so apps cannot be listed' });
    expect(v.remove.shown).toBe(false);
    expect(v.controller.shown).toBe(true);
  });

  it('lists the issue and the notice chips', () => {
    const v = cardView(en, input({}, { card: { issue: { kind: 'delete', error: 'locked' }, busy: false, inlineError: '' }, notice: { code: 'device.notFound' } }));
    expect(v.chips.map((c) => [c.label, c.detail])).toEqual([
      ['Delete failed', 'locked'],
      ['Device notice', 'Device not found'],
    ]);
  });
});
