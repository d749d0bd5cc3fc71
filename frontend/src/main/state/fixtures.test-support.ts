// Test support only: records the main window's state tests build on.
import { builtinDefaults } from '../../shared/params/schema';
import { defaultDeviceList, type AppConfig, type Device } from '../../shared/config';
import type { DeviceStatusPayload } from '../../shared/ipcTypes';

export const dev = (id: string, extra: Partial<Device> = {}): Device => ({
  id,
  alias: id,
  kind: 'usb',
  serial: id,
  ip: '',
  port: 0,
  connectionId: id,
  ...extra,
});

export const list = (revision: number) => ({ ...defaultDeviceList(), revision });

export function config(extra: Partial<AppConfig> = {}): AppConfig {
  return {
    devices: [dev('a')],
    deviceList: list(1),
    defaults: builtinDefaults(),
    overrides: {},
    appParams: {},
    migrations: { inputModeDefaults: true },
    tray: { iconStyle: 'color', closeToTray: false },
    ...extra,
  } as AppConfig;
}

export const payload = (seq: number, revision: number, statuses: Record<string, string>, devices = [dev('a')]): DeviceStatusPayload =>
  ({ devices, deviceList: list(revision), statuses, probed: true, stale: false, error: null, statusSequence: seq }) as DeviceStatusPayload;

/** Lets chains of already-settled promises run. */
export async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

/** A promise with its resolve and reject at hand, for replies a test lets arrive when it likes. */
export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
