// What a device card may do given the device's saved record and its live status: connect,
// open the app list, show the controller, and the reasons (text keys) shown when it may not.
import type { Device } from '../../shared/config';
import { blockedReason, hasConnectionId, isConnectable, statusOf, type KnownStatus } from '../state/connectability';

// The launch bar decides with the same rule; the page only adds its own texts.
export { hasConnectionId, statusOf };
export type LiveStatus = KnownStatus;

/** Idle with a connection id, or an offline wifi device (the back end re-links it first). */
export const canConnect = (device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): boolean => isConnectable(device, status);

/** The reason a device cannot connect; '' when it can. */
export const connectBlockedReason = (device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): string =>
  blockedReason(device, status) ?? '';

/** Tooltip of a card's Connect or Disconnect button. */
export function connectHint(device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): string {
  if (status === 'connected') return 'device.connectHint.connected';
  const blocked = connectBlockedReason(device, status);
  if (blocked) return blocked;
  if (status === 'offline') return 'device.connectHint.offlineWifi';
  return 'device.connectHint.connect';
}

/** Why the app list cannot open ('' when it can); the reason is also the disabled button's tooltip. */
export function appListBlockedReason(device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus, envReady: boolean): string {
  if (!envReady) return 'device.appListBlockedEnv';
  if (status === 'idle' || status === 'connected' || (status === 'offline' && device.kind === 'wifi')) {
    return hasConnectionId(device) ? '' : 'device.connectBlocked.noId';
  }
  if (status === 'offline') return 'device.appListBlockedOffline';
  return 'device.appListBlockedChecking';
}

export function statusLabelKey(status: LiveStatus): string {
  switch (status) {
    case 'connected':
      return 'device.status.connected';
    case 'idle':
      return 'device.status.online';
    case 'offline':
      return 'device.status.offline';
    default:
      return 'device.status.unknown';
  }
}

/** The meta-line note of an offline device; '' for a device that is not offline. */
export function offlineNoteKey(device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): string {
  if (status !== 'offline') return '';
  if (device.kind === 'wifi') return 'device.offlineTryConnect';
  return hasConnectionId(device) ? 'device.offlineNotConnectable' : 'device.offlineSerialPending';
}

/** One device's entry of the controller state, as the card reads it. */
export interface ControllerEntry {
  deviceId: string;
  available: boolean;
  enabled: boolean;
  reason?: string;
}

/** The device's entry of a controller state reply; absent devices are unavailable without a session. */
export function controllerEntry(state: unknown, deviceId: string): ControllerEntry {
  const list = state && typeof state === 'object' ? (state as { devices?: unknown }).devices : undefined;
  if (Array.isArray(list)) {
    for (const e of list) {
      if (e && typeof e === 'object' && (e as { deviceId?: unknown }).deviceId === deviceId) {
        const r = e as Record<string, unknown>;
        return {
          deviceId,
          available: r.available === true,
          enabled: r.enabled === true,
          reason: typeof r.reason === 'string' ? r.reason : undefined,
        };
      }
    }
  }
  return { deviceId, available: false, enabled: false, reason: 'noSession' };
}

export function controllerTipKey(entry: ControllerEntry): string {
  if (!entry.available) return entry.reason === 'virtual' ? 'device.controllerBlockedVirtual' : 'device.controllerBlockedNoSession';
  return entry.enabled ? 'device.controllerHideTip' : 'device.controllerShowTip';
}
