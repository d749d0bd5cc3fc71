// The main window's state layer: every store the pages read, the actions that change them, the
// start-up sequence, the debounced configuration save, and close and quit handling. Built by a
// factory over a Backend so tests can drive it with a scripted fake and fake timers.
import { normalizeControllerPrefs } from '../shared/controllerButtons';
import { fallbackConfig, defaultDeviceList, type AppConfig, type Device, type DeviceList } from '../shared/config';
import { errorText, type UserMessage } from '../shared/errors';
import { tr } from '../shared/i18n';
import { builtinDefaults } from '../shared/params/schema';
import { deviceParams, isPlainObject, migrateInputModes, migrateInvertedToggles, overrideRefs, validateParams } from '../shared/params/model';
import { composeArgs } from '../shared/params/compose';
import { derived, get, writable, type Readable, type Writable } from '../shared/store';

export type Unlisten = () => void;

export interface WindowApi {
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  close(): Promise<unknown>;
  destroy(): Promise<unknown>;
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  isDecorated(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  appVersion(): Promise<string>;
  onResized(handler: () => void): Promise<Unlisten>;
  onCloseRequested(handler: () => void): Promise<Unlisten>;
}

export interface Backend {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  window: WindowApi;
  /** Console diagnostics; tests collect them. */
  log(message: string, error?: unknown): void;
}

export type DeviceStatus = 'connected' | 'idle' | 'offline';

export interface DeviceSnapshot {
  devices: Device[];
  deviceList: DeviceList;
}

export interface DeviceStatusPayload extends DeviceSnapshot {
  statuses: Record<string, DeviceStatus>;
  probed: boolean;
  stale: boolean;
  error: unknown;
  statusSequence: number;
}

export interface SessionInfo {
  id?: string;
  deviceId?: string;
  [key: string]: unknown;
}

export interface ConnectOutcome {
  deviceId: string;
  alias?: string;
  ok?: boolean;
  error?: unknown;
  warning?: UserMessage | null;
}

export interface ConnectResult {
  outcomes: ConnectOutcome[];
  sessions: SessionInfo[];
  degraded: boolean;
  warning?: UserMessage | null;
}

export interface Toast {
  id: number;
  kind: 'error' | 'info';
  text: string;
}

export type ConnectWarning =
  | { kind: 'warning'; warning: UserMessage }
  | { kind: 'connectAll' | 'disconnectAll' | 'error'; [key: string]: unknown }
  | null;

export type PageKey =
  | 'devices'
  | 'source'
  | 'video'
  | 'audio'
  | 'control'
  | 'record'
  | 'window'
  | 'advanced'
  | 'environment'
  | 'settings';

export interface Timing {
  saveDebounceMs: number;
  flushBoundMs: number;
  errorToastMs: number;
  infoToastMs: number;
}

export const defaultTiming: Timing = { saveDebounceMs: 400, flushBoundMs: 800, errorToastMs: 6000, infoToastMs: 4000 };

export interface Hooks {
  /** Starts the access lock once the configuration is in place. */
  startAccessLock?: () => void | Promise<void>;
  /** Engages the lock before the window goes to the tray with lockAfter "tray". */
  engageLock?: () => void | Promise<void>;
  /** Drops the app-list caches, pins and usage of a deleted device. */
  forgetDeviceApps?: (deviceId: string) => void;
}

const isConnectable = (d: Device): boolean => typeof d.connectionId === 'string' && d.connectionId.trim() !== '';

export function createAppState(backend: Backend, timing: Timing = defaultTiming, hooks: Hooks = {}) {
  const log = backend.log;

  // ---- stores -------------------------------------------------------------------------------
  const configStore: Writable<AppConfig | null> = writable(null);
  const devicesStore = writable<Device[]>([]);
  const deviceListStore = writable<DeviceList>(defaultDeviceList());
  const statusesStore = writable<Record<string, DeviceStatus>>({});
  const probeStore = writable<{ probed: boolean; stale: boolean; error: unknown }>({ probed: false, stale: false, error: null });
  const deviceCounts: Readable<{ total: number; online: number; connected: number }> = derived(
    [devicesStore, statusesStore],
    ([devices, statuses]) => {
      let online = 0;
      let connected = 0;
      for (const d of devices) {
        const s = statuses[d.id];
        if (s === 'connected') connected++;
        if (s === 'connected' || s === 'idle') online++;
      }
      return { total: devices.length, online, connected };
    },
  );
  const selectedDeviceId = writable<string | null>(null);
  const sessionsStore = writable<SessionInfo[]>([]);
  const connectWarning = writable<ConnectWarning>(null);
  const deviceWarnings = writable<Record<string, UserMessage>>({});
  const controllerStore = writable<unknown>(null);
  const compatStatus = writable<unknown>(null);
  const envStatus = writable<unknown>(null);
  const proxyListStore = writable<{ direct: string; proxies: string[] }>({ direct: '', proxies: [] });
  const currentPage = writable<PageKey>('devices');
  const sidebarCollapsed = writable(false);
  const windowDecorated = writable(true);
  const windowMaximized = writable(false);
  const aboutOpen = writable(false);
  const aboutRequest = writable<unknown>(null);
  const appUpdateBusy = writable(false);
  const appVersion = writable<string | null>(null);
  const trayReady = writable(false);
  const localControlStatus = writable<unknown>({ status: 'disabled' });
  const lockedStore = writable(false);
  const toastsStore = writable<Toast[]>([]);

  // ---- snapshots and replies ----------------------------------------------------------------
  let lastRevision: number | null = null;
  let lastSequence = -1;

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

  function applyStatusPayload(payload: DeviceStatusPayload | null | undefined): void {
    if (!payload) return;
    acceptDeviceSnapshot(payload);
    const seq = Number(payload.statusSequence);
    if (!(seq > lastSequence)) return;
    lastSequence = seq;
    statusesStore.set(isPlainObject(payload.statuses) ? (payload.statuses as Record<string, DeviceStatus>) : {});
    probeStore.set({ probed: payload.probed === true, stale: payload.stale === true, error: payload.error ?? null });
  }

  // ---- autosave -----------------------------------------------------------------------------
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

  function applyConfigReply(reply: AppConfig): void {
    acceptDeviceSnapshot(reply);
    const page = get(configStore);
    const devices = get(devicesStore);
    const deviceList = get(deviceListStore);
    if (dirty && page) {
      const overrides: Record<string, unknown> = { ...(isPlainObject(reply.overrides) ? reply.overrides : {}) };
      const pageOverrides = isPlainObject(page.overrides) ? page.overrides : {};
      for (const d of devices) {
        if (Object.prototype.hasOwnProperty.call(pageOverrides, d.id)) overrides[d.id] = pageOverrides[d.id];
      }
      configStore.set({
        ...reply,
        devices,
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
      configStore.set({ ...reply, devices, deviceList, controller: normalizeControllerPrefs(reply.controller) });
    }
  }

  function applyProxyList(list: { direct: string; proxies: string[] }): void {
    proxyListStore.set(list);
    const cfg = get(configStore);
    if (cfg) configStore.set({ ...cfg, channels: { ...(cfg.channels ?? {}), proxies: list.proxies } });
  }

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

  function connectRequest(deviceId: string): { deviceId: string; args: string[] } {
    const cfg = get(configStore);
    const params = deviceParams(cfg, deviceId);
    const entry = cfg && isPlainObject(cfg.overrides) ? cfg.overrides[deviceId] : undefined;
    return { deviceId, args: composeArgs(params, validateParams(params), overrideRefs(entry)) };
  }

  async function connectDevice(deviceId: string): Promise<ConnectResult> {
    const result = await backend.invoke<ConnectResult>('connect_device', { request: connectRequest(deviceId) });
    return applyConnectReply(result);
  }

  async function connectAll(): Promise<ConnectResult> {
    const statuses = get(statusesStore);
    const requests = get(devicesStore)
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

  async function refreshDeviceStatus(): Promise<void> {
    applyStatusPayload(await backend.invoke<DeviceStatusPayload>('get_device_status'));
  }

  async function refreshEnvironment(): Promise<void> {
    const [compat, env] = await Promise.all([backend.invoke('get_compat_status'), backend.invoke('get_env_status')]);
    compatStatus.set(compat);
    envStatus.set(env);
  }

  // ---- toasts -------------------------------------------------------------------------------
  let nextToastId = 1;
  const toastTimers = new Map<number, { timer: ReturnType<typeof setTimeout> | null; endsAt: number; remaining: number }>();

  function dismissToast(id: number): void {
    const entry = toastTimers.get(id);
    if (entry?.timer) clearTimeout(entry.timer);
    toastTimers.delete(id);
    toastsStore.update((list) => list.filter((t) => t.id !== id));
  }

  function armToast(id: number, ms: number): void {
    const entry = { timer: setTimeout(() => dismissToast(id), ms), endsAt: Date.now() + ms, remaining: ms };
    toastTimers.set(id, entry);
  }

  function showToast(kind: 'error' | 'info', text: string, duration?: number): void {
    if (!text) return;
    const id = nextToastId++;
    toastsStore.update((list) => [...list, { id, kind, text }]);
    armToast(id, duration ?? (kind === 'error' ? timing.errorToastMs : timing.infoToastMs));
  }

  function pauseToast(id: number): void {
    const entry = toastTimers.get(id);
    if (!entry || entry.timer === null) return;
    clearTimeout(entry.timer);
    entry.timer = null;
    entry.remaining = Math.max(0, entry.endsAt - Date.now());
  }

  function resumeToast(id: number): void {
    const entry = toastTimers.get(id);
    if (!entry || entry.timer !== null) return;
    armToast(id, entry.remaining);
  }

  function showNotice(payload: unknown): void {
    const text = errorText(tr, payload);
    if (!text) return;
    const code = isPlainObject(payload) && typeof payload.code === 'string' ? payload.code : '';
    showToast(code.includes('Failed') ? 'error' : 'info', text);
  }

  function openAbout(request?: unknown): void {
    aboutRequest.set(request ?? null);
    aboutOpen.set(true);
  }

  // ---- close and quit -----------------------------------------------------------------------
  let quitting = false;
  let closing = false;
  let nativeCloseRequested = false;
  let quitPromise: Promise<void> | null = null;
  let closeUnlisten: Unlisten | null = null;

  function quitApp(): Promise<void> {
    if (quitPromise) return quitPromise;
    quitPromise = (async () => {
      quitting = true;
      try {
        await backend.invoke('mark_app_exiting');
      } catch (e) {
        log('标记应用退出中失败', e);
      }
      await boundedFlush();
      try {
        await backend.window.destroy();
      } catch (e) {
        log('销毁窗口失败，改为请求原生关闭', e);
        nativeCloseRequested = true;
        // The shell closes natively only when the page no longer listens for the request.
        closeUnlisten?.();
        closeUnlisten = null;
        try {
          await backend.window.close();
        } catch (e2) {
          log('关闭窗口失败', e2);
        }
      }
    })();
    return quitPromise;
  }

  async function handleCloseRequested(): Promise<void> {
    if (nativeCloseRequested) return;
    if (closing) return;
    closing = true;
    try {
      await boundedFlush();
      const cfg = get(configStore);
      const decision = quitting ? 'quit' : cfg?.tray?.closeToTray === true && get(trayReady) ? 'hide' : 'quit';
      if (decision === 'hide') {
        try {
          if (cfg?.access?.lockAfter === 'tray') await hooks.engageLock?.();
          await backend.invoke('set_tray_hidden', { hidden: true });
          await backend.window.hide();
          log('主窗口已收进托盘，投屏会话继续运行');
        } catch (e) {
          log('收进托盘失败，改为退出', e);
          try {
            await backend.invoke('set_tray_hidden', { hidden: false });
          } catch (e2) {
            log('清除托盘隐藏状态失败', e2);
          }
          await quitApp();
        }
      } else {
        await quitApp();
      }
    } finally {
      closing = false;
    }
  }

  const windowActions = {
    minimize: () => backend.window.minimize().catch((e) => log('最小化窗口失败', e)),
    toggleMaximize: () => backend.window.toggleMaximize().catch((e) => log('切换窗口最大化失败', e)),
    close: () => backend.window.close().catch((e) => log('关闭窗口失败', e)),
  };

  function sendTrayLabels(): void {
    backend
      .invoke('set_tray_menu_labels', { show: tr('tray.menu.show'), quit: tr('tray.menu.quit') })
      .catch((e) => log('同步托盘菜单文案失败', e));
  }

  // ---- start-up -----------------------------------------------------------------------------
  async function loadConfig(): Promise<void> {
    try {
      const cfg = await backend.invoke<AppConfig>('get_config');
      if (!isPlainObject(cfg)) throw new Error('get_config returned no configuration');
      let changed = migrateInvertedToggles(cfg.defaults);
      if (isPlainObject(cfg.overrides)) {
        for (const entry of Object.values(cfg.overrides)) {
          if (isPlainObject(entry) && migrateInvertedToggles(entry.values)) changed = true;
        }
      }
      if (migrateInputModes(cfg)) changed = true;
      if (!isPlainObject(cfg.defaults) || Object.keys(cfg.defaults).length === 0) {
        cfg.defaults = builtinDefaults();
        // A failure here counts as a failed load.
        await backend.invoke('save_config', { config: cfg });
      } else if (changed) {
        try {
          await backend.invoke('save_config', { config: cfg });
        } catch (e) {
          log('迁移配置取值后回写失败', e);
        }
      }
      cfg.controller = normalizeControllerPrefs(cfg.controller);
      configStore.set(cfg);
      acceptDeviceSnapshot({ devices: cfg.devices, deviceList: cfg.deviceList ?? defaultDeviceList() });
    } catch (e) {
      log('加载配置失败', e);
      configStore.set(fallbackConfig());
    }
  }

  function startLastDeviceWatcher(): void {
    let previous: number | null = null;
    deviceCounts.subscribe(({ connected }) => {
      const before = previous;
      previous = connected;
      if (before !== null && before > 0 && connected === 0 && !quitting) {
        backend.invoke('bring_main_window_to_front').catch((e) => log('把主窗口带回前台失败', e));
      }
    });
  }

  async function startup(): Promise<void> {
    // 1-5 run alongside the rest.
    backend.window
      .onCloseRequested(() => void handleCloseRequested())
      .then((un) => (closeUnlisten = un))
      .catch((e) => log('注册关窗保存钩子失败', e));
    backend
      .invoke<boolean>('get_tray_status')
      .then((ready) => {
        trayReady.set(ready === true);
        sendTrayLabels();
      })
      .catch((e) => log('读取托盘状态失败', e));
    (async () => {
      await backend.listen('local-control-status', (p) => localControlStatus.set(p));
      localControlStatus.set(await backend.invoke('get_local_control_status'));
    })().catch((e) => log('初始化本地控制状态失败', e));
    backend.listen('tray-quit-requested', () => void quitApp()).catch((e) => log('订阅托盘退出事件失败', e));
    backend.window
      .isDecorated()
      .then((v) => windowDecorated.set(v !== false))
      .catch((e) => log('读取窗口装饰状态失败，将不呈现自绘标题栏', e));
    const readMaximized = () =>
      backend.window
        .isMaximized()
        .then((v) => windowMaximized.set(v === true))
        .catch((e) => log('读取窗口最大化状态失败', e));
    void readMaximized();
    backend.window.onResized(() => void readMaximized()).catch((e) => log('订阅窗口尺寸变化失败，最大化状态将不再自动同步', e));

    await loadConfig();

    try {
      await hooks.startAccessLock?.();
    } catch (e) {
      log('启动访问锁失败', e);
    }

    try {
      await backend.listen<DeviceStatusPayload>('device-status', (p) => applyStatusPayload(p));
      await refreshDeviceStatus();
    } catch (e) {
      log('加载设备状态失败', e);
    }

    startLastDeviceWatcher();

    try {
      await backend.listen<SessionInfo[]>('session-changed', (p) => sessionsStore.set(Array.isArray(p) ? p : []));
      const sessions = await backend.invoke<SessionInfo[]>('list_sessions');
      sessionsStore.set(Array.isArray(sessions) ? sessions : []);
    } catch (e) {
      log('加载会话列表失败', e);
    }

    backend.listen('controller-notice', (p) => showNotice(p)).catch((e) => log('订阅控制器提示失败', e));

    try {
      await backend.listen('controller-state', (p) => controllerStore.set(p));
      controllerStore.set(await backend.invoke('controller_get_state'));
    } catch (e) {
      log('加载控制器状态失败', e);
    }

    try {
      applyProxyList(await backend.invoke('get_proxy_list'));
    } catch (e) {
      log('加载代理地址列表失败', e);
    }

    try {
      appVersion.set(await backend.window.appVersion());
    } catch (e) {
      log('读取应用版本失败', e);
    }

    try {
      await refreshEnvironment();
    } catch (e) {
      log('检测运行环境失败', e);
    }
  }

  async function addDevice(device: Device): Promise<void> {
    const before = new Set(get(devicesStore).map((d) => d.id));
    const reply = await backend.invoke<AppConfig>('add_device', { device });
    applyConfigReply(reply);
    const added = (Array.isArray(reply?.devices) ? reply.devices : []).find((d) => !before.has(d.id));
    if (added) selectedDeviceId.set(added.id);
  }

  async function deleteDevice(id: string): Promise<void> {
    const reply = await backend.invoke<AppConfig>('delete_device', { id });
    applyConfigReply(reply);
    if (get(selectedDeviceId) === id) selectedDeviceId.set(null);
    hooks.forgetDeviceApps?.(id);
    deviceWarnings.update((w) => {
      const next = { ...w };
      delete next[id];
      return next;
    });
  }

  return {
    backend,
    // stores
    configStore,
    devicesStore,
    deviceListStore,
    statusesStore,
    probeStore,
    deviceCounts,
    selectedDeviceId,
    sessionsStore,
    connectWarning,
    deviceWarnings,
    controllerStore,
    compatStatus,
    envStatus,
    proxyListStore,
    currentPage,
    sidebarCollapsed,
    windowDecorated,
    windowMaximized,
    aboutOpen,
    aboutRequest,
    appUpdateBusy,
    appVersion,
    trayReady,
    localControlStatus,
    lockedStore,
    toastsStore,
    // actions
    acceptDeviceSnapshot,
    applyStatusPayload,
    applyConfigReply,
    applyProxyList,
    applyConnectReply,
    refreshDeviceStatus,
    refreshEnvironment,
    scheduleSave,
    flushSave,
    boundedFlush,
    isDirty,
    updateConfig,
    connectDevice,
    connectAll,
    connectRequest,
    addDevice,
    deleteDevice,
    showToast,
    pauseToast,
    resumeToast,
    dismissToast,
    showNotice,
    openAbout,
    quitApp,
    handleCloseRequested,
    windowActions,
    sendTrayLabels,
    startup,
    isQuitting: () => quitting,
  };
}

export type AppState = ReturnType<typeof createAppState>;
