// Which toolbar entries and card actions the Devices page shows: eight switches in
// `ui.devicePageControls`, each on unless it is exactly false.
import { DEVICE_PAGE_CONTROLS, uiOf, type AppConfig } from '../../shared/config';

export type ControlKey = (typeof DEVICE_PAGE_CONTROLS)[number];
export type PageControls = Record<ControlKey, boolean>;

export const CONTROL_GROUPS: { labelKey: string; items: { key: ControlKey; labelKey: string }[] }[] = [
  {
    labelKey: 'device.displaySettings.toolbarGroup',
    items: [
      { key: 'connectAll', labelKey: 'device.connectAll' },
      { key: 'disconnectAll', labelKey: 'device.disconnectAll' },
      { key: 'sort', labelKey: 'device.displaySettings.sort' },
      { key: 'displayMode', labelKey: 'device.displaySettings.displayMode' },
    ],
  },
  {
    labelKey: 'device.displaySettings.cardGroup',
    items: [
      { key: 'appList', labelKey: 'device.appList' },
      { key: 'params', labelKey: 'device.params' },
      { key: 'controller', labelKey: 'device.controller' },
      { key: 'delete', labelKey: 'device.delete' },
    ],
  },
];

export function pageControls(config: AppConfig | null | undefined): PageControls {
  const raw = config?.ui?.devicePageControls;
  const src = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return Object.fromEntries(DEVICE_PAGE_CONTROLS.map((k) => [k, src[k] !== false])) as PageControls;
}

export function withControls(config: AppConfig, controls: PageControls): AppConfig {
  return { ...config, ui: { ...uiOf(config), devicePageControls: { ...controls } } };
}

export function toggleControl(config: AppConfig, key: ControlKey): AppConfig {
  const c = pageControls(config);
  return withControls(config, { ...c, [key]: !c[key] });
}

export function setAllControls(config: AppConfig, shown: boolean): AppConfig {
  return withControls(config, Object.fromEntries(DEVICE_PAGE_CONTROLS.map((k) => [k, shown])) as PageControls);
}

export const allShown = (c: PageControls) => DEVICE_PAGE_CONTROLS.every((k) => c[k]);
export const allHidden = (c: PageControls) => DEVICE_PAGE_CONTROLS.every((k) => !c[k]);

export type Density = 'detailed' | 'compact';

export function densityOf(config: AppConfig | null | undefined): Density {
  return config?.ui?.deviceListDensity === 'compact' ? 'compact' : 'detailed';
}

export function withDensity(config: AppConfig, density: Density): AppConfig {
  return { ...config, ui: { ...uiOf(config), deviceListDensity: density } };
}
