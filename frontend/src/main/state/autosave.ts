// The page's edits to the configuration and their save: one save_config with the whole
// configuration a debounce interval after the last change, a flush that saves at once, and a
// flush bounded in time for closing. A configuration the back end returns while a save is
// pending must not undo the page's edits, so the page keeps its own sections then.
import { get, type Writable } from 'svelte/store';
import { normalizeControllerPrefs } from '../../shared/controllerButtons';
import type { AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import { isPlainObject } from '../../shared/params/model';
import type { DeviceState } from './devices';

export interface AutosaveTiming {
  /** Quiet time after the last change before the save goes out. */
  saveDebounceMs: number;
  /** Longest a bounded flush waits for the save before it gives up. */
  flushBoundMs: number;
}

export function createAutosave(
  backend: Pick<Backend, 'invoke' | 'log'>,
  configStore: Writable<AppConfig | null>,
  devices: Pick<DeviceState, 'acceptDeviceSnapshot' | 'devicesStore' | 'deviceListStore'>,
  timing: AutosaveTiming,
) {
  const log = backend.log;
  // Dirty from the first change until a save of the configuration succeeds; a failed save
  // leaves it dirty without a timer, so the next flush (or close) tries again.
  let dirty = false;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;

  function scheduleSave(): void {
    dirty = true;
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void flushSave();
    }, timing.saveDebounceMs);
  }

  /** Saves now if anything is pending; never rejects (a failure is logged). */
  async function flushSave(): Promise<void> {
    if (saveTimer !== null) {
      clearTimeout(saveTimer);
      saveTimer = null;
    }
    if (!dirty) return;
    dirty = false;
    const cfg = get(configStore);
    if (!cfg) return;
    try {
      await backend.invoke('save_config', { config: cfg });
    } catch (e) {
      dirty = true;
      log('保存配置失败', e);
    }
  }

  /** Resolves when the flush has ended or after flushBoundMs, whichever comes first. */
  function boundedFlush(): Promise<void> {
    return new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, timing.flushBoundMs);
      flushSave().finally(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  const isDirty = () => dirty;

  /** Changes the loaded configuration and schedules its save; nothing happens before it loads. */
  function updateConfig(fn: (cfg: AppConfig) => AppConfig): void {
    const cfg = get(configStore);
    if (!cfg) return;
    configStore.set(fn(cfg));
    scheduleSave();
  }

  /**
   * Takes a configuration the back end returned. The device list follows the newest snapshot.
   * While a save is pending the page keeps its own sections and its overrides of the devices
   * it knows; everything else comes from the reply.
   */
  function applyConfigReply(reply: AppConfig): void {
    devices.acceptDeviceSnapshot(reply);
    const page = get(configStore);
    const deviceList = get(devices.deviceListStore);
    const deviceItems = get(devices.devicesStore);
    if (dirty && page) {
      const overrides: Record<string, unknown> = { ...(isPlainObject(reply.overrides) ? reply.overrides : {}) };
      const pageOverrides = isPlainObject(page.overrides) ? page.overrides : {};
      for (const d of deviceItems) {
        if (Object.prototype.hasOwnProperty.call(pageOverrides, d.id)) overrides[d.id] = pageOverrides[d.id];
      }
      configStore.set({
        ...reply,
        devices: deviceItems,
        deviceList,
        defaults: page.defaults,
        appParams: page.appParams,
        migrations: page.migrations,
        ui: page.ui,
        logging: page.logging,
        update: page.update,
        tray: page.tray,
        overrides,
        controller: normalizeControllerPrefs(page.controller),
      });
    } else {
      configStore.set({ ...reply, devices: deviceItems, deviceList, controller: normalizeControllerPrefs(reply.controller) });
    }
  }

  return { scheduleSave, flushSave, boundedFlush, isDirty, updateConfig, applyConfigReply };
}

export type Autosave = ReturnType<typeof createAutosave>;
