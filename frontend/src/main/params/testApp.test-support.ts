// Test support only: the main window's state over a scripted back end, standing in for
// main/app.ts (tests mock that module with this one), plus helpers to load a configuration.
import { get } from 'svelte/store';
import { defaultDeviceList, type AppConfig, type Device } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { createParamActions } from '../paramActions';
import { createAppState } from '../state';

export const fake = createFakeBackend({ save_config: null });
export const app = createAppState(fake.backend);
export const params = createParamActions(app);
export const afterStartup: { run: () => void } = { run: () => {} };

/** Loads a configuration (and its devices) as start-up would. */
export function load(extra: Partial<AppConfig> = {}, devices: Device[] = []): void {
  app.devicesStore.set(devices);
  app.configStore.set({ devices, deviceList: defaultDeviceList(), overrides: {}, appParams: {}, ...extra } as AppConfig);
}

export function config(): AppConfig {
  const cfg = get(app.configStore);
  if (!cfg) throw new Error('no configuration loaded');
  return cfg;
}
