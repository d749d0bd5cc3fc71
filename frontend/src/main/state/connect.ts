// Starting mirroring sessions: the scrcpy arguments composed from each device's effective
// parameters, the running sessions, and what the last connect reported (one warning for the
// whole request, one per device).
import { get, writable, type Writable } from 'svelte/store';
import type { AppConfig, Device } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import type { UserMessage } from '../../shared/errors';
import type { ConnectResult, SessionInfo } from '../../shared/ipcTypes';
import { composeArgs } from '../../shared/params/compose';
import { deviceParams, isPlainObject, overrideRefs, validateParams } from '../../shared/params/model';
import type { DeviceState } from './devices';

export type ConnectWarning =
  | { kind: 'warning'; warning: UserMessage }
  | { kind: 'connectAll' | 'disconnectAll' | 'error'; [key: string]: unknown }
  | null;

export interface ConnectRequest {
  deviceId: string;
  args: string[];
}

const isConnectable = (d: Device): boolean => typeof d.connectionId === 'string' && d.connectionId.trim() !== '';

export function createConnect(
  backend: Pick<Backend, 'invoke'>,
  configStore: Writable<AppConfig | null>,
  devices: Pick<DeviceState, 'devicesStore' | 'statusesStore'>,
) {
  const sessionsStore = writable<SessionInfo[]>([]);
  const connectWarning = writable<ConnectWarning>(null);
  const deviceWarnings = writable<Record<string, UserMessage>>({});

  /** Takes the sessions and warnings of a connect reply and returns the reply. */
  function applyConnectReply(result: ConnectResult): ConnectResult {
    sessionsStore.set(Array.isArray(result.sessions) ? result.sessions : []);
    const warnings = { ...get(deviceWarnings) };
    for (const o of result.outcomes ?? []) {
      if (o.warning) warnings[o.deviceId] = o.warning;
      else delete warnings[o.deviceId];
    }
    deviceWarnings.set(warnings);
    connectWarning.set(result.warning ? { kind: 'warning', warning: result.warning } : null);
    return result;
  }

  function connectRequest(deviceId: string): ConnectRequest {
    const cfg = get(configStore);
    const params = deviceParams(cfg, deviceId);
    const entry = cfg && isPlainObject(cfg.overrides) ? cfg.overrides[deviceId] : undefined;
    return { deviceId, args: composeArgs(params, validateParams(params), overrideRefs(entry)) };
  }

  /** Rejects with the back end's error unchanged; the stores keep what they had then. */
  async function connectDevice(deviceId: string): Promise<ConnectResult> {
    const result = await backend.invoke<ConnectResult>('connect_device', { request: connectRequest(deviceId) });
    return applyConnectReply(result);
  }

  /**
   * Connects every idle device with a connection id, in list order. With none, nothing is
   * sent and the result carries the "no connectable devices" warning.
   */
  async function connectAll(): Promise<ConnectResult> {
    const statuses = get(devices.statusesStore);
    const requests = get(devices.devicesStore)
      .filter((d) => statuses[d.id] === 'idle' && isConnectable(d))
      .map((d) => connectRequest(d.id));
    if (requests.length === 0) {
      const warning: UserMessage = { code: 'session.noConnectableDevices' };
      connectWarning.set({ kind: 'warning', warning });
      return { outcomes: [], sessions: get(sessionsStore), degraded: false, warning };
    }
    const result = await backend.invoke<ConnectResult>('connect_all', { requests });
    return applyConnectReply(result);
  }

  function forgetDeviceWarning(deviceId: string): void {
    deviceWarnings.update((w) => {
      const next = { ...w };
      delete next[deviceId];
      return next;
    });
  }

  return {
    sessionsStore,
    connectWarning,
    deviceWarnings,
    applyConnectReply,
    connectRequest,
    connectDevice,
    connectAll,
    forgetDeviceWarning,
  };
}

export type Connect = ReturnType<typeof createConnect>;
