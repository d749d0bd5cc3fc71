// What a device card may do given the device's saved record and its live status: connect,
// open the app list, show the controller, and the reasons (text keys) shown when it may not.
import type { Device } from '../../shared/config';

/** A device's live status; "unknown" until a status payload has named it. */
export type LiveStatus = 'connected' | 'idle' | 'offline' | 'unknown';

export function statusOf(statuses: Record<string, string> | null | undefined, id: string): LiveStatus {
  const s = statuses?.[id];
  return s === 'connected' || s === 'idle' || s === 'offline' ? s : 'unknown';
}

/** A USB device registered without a serial has no connection id until one is detected. */
export function hasConnectionId(device: Pick<Device, 'connectionId'>): boolean {
  return typeof device.connectionId === 'string' && device.connectionId.trim() !== '';
}

/** Idle with a connection id, or an offline wifi device (the back end re-links it first). */
export function canConnect(device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): boolean {
  if (status === 'offline') return device.kind === 'wifi';
  return status === 'idle' && hasConnectionId(device);
}

/** The reason a device cannot connect, checked in this order; '' when it can. */
export function connectBlockedReason(device: Pick<Device, 'connectionId' | 'kind'>, status: LiveStatus): string {
  if (canConnect(device, status)) return '';
  if (status === 'connected') return 'device.connectBlocked.connected';
  if (status === 'unknown') return 'device.connectBlocked.checking';
  if (!hasConnectionId(device)) return 'device.connectBlocked.noId';
  return 'device.connectBlocked.offline';
}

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
