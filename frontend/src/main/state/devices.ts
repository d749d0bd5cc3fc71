// The device list and its status as the main window knows them: the snapshot with the newest
// revision, the statuses of the newest status sequence, the selection, and the add and delete
// commands. A snapshot also replaces the devices of the loaded configuration, so a later save
// never writes an older list back.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import { defaultDeviceList, type AppConfig, type Device, type DeviceList } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import type { DeviceSnapshot, DeviceStatus, DeviceStatusPayload } from '../../shared/ipcTypes';
import { isPlainObject } from '../../shared/params/model';

export interface DeviceCounts {
  total: number;
  online: number;
  connected: number;
}

export interface ProbeState {
  probed: boolean;
  stale: boolean;
  error: unknown;
}

export function createDeviceState(backend: Pick<Backend, 'invoke'>, configStore: Writable<AppConfig | null>) {
  const devicesStore = writable<Device[]>([]);
  const deviceListStore = writable<DeviceList>(defaultDeviceList());
  const statusesStore = writable<Record<string, DeviceStatus>>({});
  const probeStore = writable<ProbeState>({ probed: false, stale: false, error: null });
  const selectedDeviceId = writable<string | null>(null);
  const deviceCounts: Readable<DeviceCounts> = derived([devicesStore, statusesStore], ([devices, statuses]) => {
    let online = 0;
    let connected = 0;
    for (const d of devices) {
      const s = statuses[d.id];
      if (s === 'connected') connected++;
      if (s === 'connected' || s === 'idle') online++;
    }
    return { total: devices.length, online, connected };
  });

  let lastRevision: number | null = null;
  let lastSequence = -1;

  /** Takes the first snapshot whatever its revision, then only greater ones; true when taken. */
  function acceptDeviceSnapshot(snapshot: Partial<DeviceSnapshot> | null | undefined): boolean {
    if (!snapshot || !Array.isArray(snapshot.devices) || !isPlainObject(snapshot.deviceList)) return false;
    const revision = Number(snapshot.deviceList.revision ?? 0);
    if (lastRevision !== null && !(revision > lastRevision)) return false;
    lastRevision = revision;
    const devices = snapshot.devices;
    const deviceList = snapshot.deviceList as DeviceList;
    devicesStore.set(devices);
    deviceListStore.set(deviceList);
    const cfg = get(configStore);
    if (cfg) configStore.set({ ...cfg, devices, deviceList });
    const selected = get(selectedDeviceId);
    if (selected !== null && !devices.some((d) => d.id === selected)) selectedDeviceId.set(null);
    return true;
  }

  /** The payload's snapshot goes through acceptDeviceSnapshot; its statuses count only when its sequence is newer. */
  function applyStatusPayload(payload: DeviceStatusPayload | null | undefined): void {
    if (!payload) return;
    acceptDeviceSnapshot(payload);
    const seq = Number(payload.statusSequence);
    if (!(seq > lastSequence)) return;
    lastSequence = seq;
    statusesStore.set(isPlainObject(payload.statuses) ? (payload.statuses as Record<string, DeviceStatus>) : {});
    probeStore.set({ probed: payload.probed === true, stale: payload.stale === true, error: payload.error ?? null });
  }

  async function refreshDeviceStatus(): Promise<void> {
    applyStatusPayload(await backend.invoke<DeviceStatusPayload>('get_device_status'));
  }

  return {
    devicesStore,
    deviceListStore,
    statusesStore,
    probeStore,
    deviceCounts,
    selectedDeviceId,
    acceptDeviceSnapshot,
    applyStatusPayload,
    refreshDeviceStatus,
  };
}

export type DeviceState = ReturnType<typeof createDeviceState>;

export interface DeviceHooks {
  /** Drops the app-list caches, pins and usage of a deleted device. */
  forgetDeviceApps?: (deviceId: string) => void;
}

export interface DeviceCommandDeps {
  devices: Pick<DeviceState, 'devicesStore' | 'selectedDeviceId'>;
  /** Takes a configuration the back end returned (the autosave's rule for a pending save). */
  applyConfigReply: (reply: AppConfig) => void;
  /** Drops what the last connect reported about a device. */
  forgetDeviceWarning: (deviceId: string) => void;
}

/** Adding and deleting devices; each command rejects with the back end's error unchanged. */
export function createDeviceCommands(backend: Pick<Backend, 'invoke'>, deps: DeviceCommandDeps, hooks: DeviceHooks = {}) {
  const { devices, applyConfigReply, forgetDeviceWarning } = deps;

  /** Selects the first device of the reply that was not in the list before. */
  async function addDevice(device: Device): Promise<void> {
    const before = new Set(get(devices.devicesStore).map((d) => d.id));
    const reply = await backend.invoke<AppConfig>('add_device', { device });
    applyConfigReply(reply);
    const added = (Array.isArray(reply?.devices) ? reply.devices : []).find((d) => !before.has(d.id));
    if (added) devices.selectedDeviceId.set(added.id);
  }

  async function deleteDevice(id: string): Promise<void> {
    const reply = await backend.invoke<AppConfig>('delete_device', { id });
    applyConfigReply(reply);
    if (get(devices.selectedDeviceId) === id) devices.selectedDeviceId.set(null);
    hooks.forgetDeviceApps?.(id);
    forgetDeviceWarning(id);
  }

  return { addDevice, deleteDevice };
}
