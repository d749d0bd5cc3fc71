// Whether a device can be connected right now, and why not: one rule for the launch bar and
// the Devices page, so both always agree on which devices a connect may be tried for.
import type { Device } from '../../shared/config';

/** A device's status as the page knows it; "unknown" until a status payload named it. */
export type KnownStatus = 'connected' | 'idle' | 'offline' | 'unknown';

export type BlockedReason =
  | 'device.connectBlocked.connected'
  | 'device.connectBlocked.checking'
  | 'device.connectBlocked.offline'
  | 'device.connectBlocked.noId';

type DeviceLike = Pick<Device, 'kind'> & { connectionId?: unknown };

/** The device's entry in the statuses, else "unknown" (also for a value the page does not know). */
export function statusOf(statuses: Record<string, unknown> | null | undefined, deviceId: string): KnownStatus {
  const s = statuses && Object.prototype.hasOwnProperty.call(statuses, deviceId) ? statuses[deviceId] : undefined;
  return s === 'connected' || s === 'idle' || s === 'offline' ? s : 'unknown';
}

export function hasConnectionId(device: { connectionId?: unknown }): boolean {
  return typeof device.connectionId === 'string' && device.connectionId.trim() !== '';
}

export function isConnected(status: KnownStatus): boolean {
  return status === 'connected';
}

/**
 * Idle with a connection id, or an offline wireless device (the connect re-links it first).
 */
export function isConnectable(device: DeviceLike, status: KnownStatus): boolean {
  if (status === 'idle' && hasConnectionId(device)) return true;
  return device.kind === 'wifi' && status === 'offline';
}

/** Why a connect cannot be tried; null when it can. */
export function blockedReason(device: DeviceLike, status: KnownStatus): BlockedReason | null {
  if (isConnectable(device, status)) return null;
  if (status === 'connected') return 'device.connectBlocked.connected';
  if (status === 'unknown') return 'device.connectBlocked.checking';
  if (hasConnectionId(device) && status === 'offline') return 'device.connectBlocked.offline';
  if (!hasConnectionId(device)) return 'device.connectBlocked.noId';
  return null;
}
