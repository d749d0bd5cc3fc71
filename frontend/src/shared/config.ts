// The configuration as the page sees it, with the default sections the page reads wherever a
// section is missing, and the fallback configuration used in memory after a failed load.
import { defaultControllerPrefs, type ControllerPrefs } from './controllerButtons';
import { builtinDefaults } from './params/schema';

export interface Device {
  id: string;
  alias: string;
  kind: 'usb' | 'wifi' | string;
  serial: string;
  ip: string;
  port: number;
  lastSessionStartedAt?: number | null;
  connectionId?: string;
}

export interface DeviceList {
  sortMode: string;
  directions: { status: string; name: string; lastConnected: string };
  manualOrder: string[];
  revision: number;
}

export interface UiSection {
  language: string;
  theme: string;
  accent: string;
  uiScale: string;
  deviceListDensity: string;
  devicePageControls: Record<string, boolean>;
  uiFont: string | null;
  codeFont: string | null;
}

export interface AppConfig {
  schemaVersion?: number;
  scrcpyDir?: string | null;
  devices: Device[];
  deviceList: DeviceList;
  defaults?: unknown;
  overrides?: Record<string, unknown>;
  appParams?: Record<string, unknown>;
  migrations?: Record<string, unknown>;
  channels?: { proxies: string[] };
  logging?: { retention: string };
  ui?: UiSection;
  update?: { autoCheck: boolean; frequency: string; lastCheckedAt: number | null };
  tray?: { iconStyle: string; closeToTray: boolean };
  access?: { passwordHash: string | null; salt: string | null; lockAfter: string };
  externalControl?: { orvoEnabled: boolean; lastPort?: number };
  controller?: ControllerPrefs | unknown;
  window?: unknown;
  [key: string]: unknown;
}

export function defaultDeviceList(): DeviceList {
  return { sortMode: 'manual', directions: { status: 'asc', name: 'asc', lastConnected: 'desc' }, manualOrder: [], revision: 0 };
}

export const DEVICE_PAGE_CONTROLS = ['connectAll', 'disconnectAll', 'sort', 'displayMode', 'appList', 'params', 'controller', 'delete'] as const;

export function defaultUi(): UiSection {
  return {
    language: 'system',
    theme: 'system',
    accent: '#6366f1',
    uiScale: '100',
    deviceListDensity: 'detailed',
    devicePageControls: Object.fromEntries(DEVICE_PAGE_CONTROLS.map((k) => [k, true])),
    uiFont: null,
    codeFont: null,
  };
}

export const defaultSections = {
  ui: defaultUi,
  tray: () => ({ iconStyle: 'color', closeToTray: false }),
  externalControl: () => ({ orvoEnabled: false }),
  access: () => ({ passwordHash: null, salt: null, lockAfter: 'never' }),
  update: () => ({ autoCheck: false, frequency: 'launch', lastCheckedAt: null }),
  controller: defaultControllerPrefs,
};

/** A section of the configuration, or its default when missing. */
export function uiOf(config: AppConfig | null | undefined): UiSection {
  const ui = config?.ui;
  return ui && typeof ui === 'object' ? { ...defaultUi(), ...ui } : defaultUi();
}

export function fallbackConfig(): AppConfig {
  return {
    schemaVersion: 1,
    scrcpyDir: null,
    devices: [],
    deviceList: defaultDeviceList(),
    defaults: builtinDefaults(),
    overrides: {},
    appParams: {},
    migrations: {},
    channels: { proxies: [] },
    logging: { retention: '7d' },
    ui: defaultUi(),
    update: defaultSections.update(),
    tray: defaultSections.tray(),
    access: defaultSections.access(),
    externalControl: defaultSections.externalControl(),
    controller: defaultControllerPrefs(),
  };
}
