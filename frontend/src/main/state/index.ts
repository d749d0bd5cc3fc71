// The main window's state, composed from its modules over one Backend: every store the pages
// read and every action that changes them, as one flat object. Built by a factory so tests
// drive it with a scripted fake and fake timers; the page builds its one instance in app.ts.
import { writable, type Writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import { createAutosave, type AutosaveTiming } from './autosave';
import { createBackendStatus } from './backendStatus';
import { createConnect } from './connect';
import { createDeviceCommands, createDeviceState, type DeviceHooks } from './devices';
import { createLifecycle, type LifecycleHooks } from './lifecycle';
import { createPageState } from './page';
import { createToasts, type ToastTiming } from './toasts';

export type { ConnectRequest, ConnectWarning } from './connect';
export type { DeviceCounts, ProbeState } from './devices';
export type { PageKey } from './page';
export type { Toast } from './toasts';

export type Timing = AutosaveTiming & ToastTiming;

export const defaultTiming: Timing = { saveDebounceMs: 400, flushBoundMs: 800, errorToastMs: 6000, infoToastMs: 4000 };

export type Hooks = LifecycleHooks & DeviceHooks;

export function createAppState(backend: Backend, timing: Timing = defaultTiming, hooks: Hooks = {}) {
  // The one loaded configuration (null until start-up has read it) that every module reads.
  const configStore: Writable<AppConfig | null> = writable(null);
  const devices = createDeviceState(backend, configStore);
  const autosave = createAutosave(backend, configStore, devices, timing);
  const connect = createConnect(backend, configStore, devices);
  const commands = createDeviceCommands(
    backend,
    { devices, applyConfigReply: autosave.applyConfigReply, forgetDeviceWarning: connect.forgetDeviceWarning },
    hooks,
  );
  const toasts = createToasts(timing);
  const status = createBackendStatus(backend, configStore);
  const page = createPageState();
  const lifecycle = createLifecycle(backend, { configStore, devices, autosave, connect, toasts, status }, hooks);

  return {
    backend,
    // stores
    configStore,
    devicesStore: devices.devicesStore,
    deviceListStore: devices.deviceListStore,
    statusesStore: devices.statusesStore,
    probeStore: devices.probeStore,
    deviceCounts: devices.deviceCounts,
    selectedDeviceId: devices.selectedDeviceId,
    sessionsStore: connect.sessionsStore,
    connectWarning: connect.connectWarning,
    deviceWarnings: connect.deviceWarnings,
    controllerStore: status.controllerStore,
    compatStatus: status.compatStatus,
    envStatus: status.envStatus,
    proxyListStore: status.proxyListStore,
    currentPage: page.currentPage,
    sidebarCollapsed: page.sidebarCollapsed,
    windowDecorated: status.windowDecorated,
    windowMaximized: status.windowMaximized,
    aboutOpen: page.aboutOpen,
    aboutRequest: page.aboutRequest,
    appUpdateBusy: page.appUpdateBusy,
    appVersion: status.appVersion,
    trayReady: status.trayReady,
    localControlStatus: status.localControlStatus,
    lockedStore: page.lockedStore,
    toastsStore: toasts.toastsStore,
    // actions
    acceptDeviceSnapshot: devices.acceptDeviceSnapshot,
    applyStatusPayload: devices.applyStatusPayload,
    applyConfigReply: autosave.applyConfigReply,
    applyProxyList: status.applyProxyList,
    applyConnectReply: connect.applyConnectReply,
    refreshDeviceStatus: devices.refreshDeviceStatus,
    refreshEnvironment: status.refreshEnvironment,
    scheduleSave: autosave.scheduleSave,
    flushSave: autosave.flushSave,
    boundedFlush: autosave.boundedFlush,
    isDirty: autosave.isDirty,
    updateConfig: autosave.updateConfig,
    connectDevice: connect.connectDevice,
    connectAll: connect.connectAll,
    connectRequest: connect.connectRequest,
    addDevice: commands.addDevice,
    deleteDevice: commands.deleteDevice,
    showToast: toasts.showToast,
    pauseToast: toasts.pauseToast,
    resumeToast: toasts.resumeToast,
    dismissToast: toasts.dismissToast,
    showNotice: toasts.showNotice,
    openAbout: page.openAbout,
    quitApp: lifecycle.quitApp,
    handleCloseRequested: lifecycle.handleCloseRequested,
    windowActions: lifecycle.windowActions,
    sendTrayLabels: lifecycle.sendTrayLabels,
    startup: lifecycle.startup,
    isQuitting: lifecycle.isQuitting,
  };
}

export type AppState = ReturnType<typeof createAppState>;
