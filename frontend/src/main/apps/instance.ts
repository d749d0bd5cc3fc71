// The main window's one app-list state, over its app state; and the app whose parameter
// dialog is open inside the app list (set by the list, cleared by that dialog or Escape).
import { writable } from 'svelte/store';
import { app, hooks } from '../app';
import { createAppListState } from './appListState';

export const appLists = createAppListState({
  backend: app.backend,
  configStore: app.configStore,
  sessionsStore: app.sessionsStore,
  deviceWarnings: app.deviceWarnings,
  deviceArgs: (deviceId) => app.connectRequest(deviceId).args,
});

// A deleted device's apps go from memory and from the page's storage.
hooks.forgetDeviceApps = (deviceId) => appLists.forgetDeviceApps(deviceId);

export interface AppParamsTarget {
  deviceId: string;
  packageName: string;
  appName: string;
}

export const appParamsTarget = writable<AppParamsTarget | null>(null);

/** What the app list hands the parameter dialog it draws. */
export interface AppParamsDialogProps {
  packageName: string;
  appName: string;
  open: boolean;
  onclose: () => void;
}
