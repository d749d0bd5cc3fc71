// The main window's life: the start-up sequence, loading (and migrating) the configuration,
// bringing the window forward when the last session ends, and close and quit handling.
// Every step of the start-up is guarded on its own, so one failure never stops the rest.
import { get, type Writable } from 'svelte/store';
import { normalizeControllerPrefs } from '../../shared/controllerButtons';
import { defaultDeviceList, fallbackConfig, type AppConfig } from '../../shared/config';
import type { Backend, Unlisten } from '../../shared/backend';
import type { DeviceStatusPayload, SessionInfo } from '../../shared/ipcTypes';
import { tr } from '../../shared/i18n';
import { isPlainObject, migrateInputModes, migrateInvertedToggles } from '../../shared/params/model';
import { builtinDefaults } from '../../shared/params/schema';
import type { Autosave } from './autosave';
import type { BackendStatus } from './backendStatus';
import type { Connect } from './connect';
import type { DeviceState } from './devices';
import type { Toasts } from './toasts';

export interface LifecycleHooks {
  /** Starts the access lock once the configuration is in place. */
  startAccessLock?: () => void | Promise<void>;
  /** Engages the lock before the window goes to the tray with lockAfter "tray". */
  engageLock?: () => void | Promise<void>;
}

export interface LifecycleDeps {
  configStore: Writable<AppConfig | null>;
  devices: Pick<DeviceState, 'acceptDeviceSnapshot' | 'applyStatusPayload' | 'refreshDeviceStatus' | 'deviceCounts'>;
  autosave: Pick<Autosave, 'boundedFlush'>;
  connect: Pick<Connect, 'sessionsStore'>;
  toasts: Pick<Toasts, 'showNotice'>;
  status: BackendStatus;
}

export function createLifecycle(backend: Backend, deps: LifecycleDeps, hooks: LifecycleHooks = {}) {
  const { configStore, devices, autosave, connect, toasts, status } = deps;
  const log = backend.log;

  // ---- close and quit -----------------------------------------------------------------------
  let quitting = false;
  let closing = false;
  let nativeCloseRequested = false;
  let quitPromise: Promise<void> | null = null;
  let closeUnlisten: Unlisten | null = null;

  /**
   * Quits once, however often it is asked: marks the app as exiting, flushes the pending save
   * (bounded) and destroys the window; when destroying fails it asks for a native close.
   */
  function quitApp(): Promise<void> {
    if (quitPromise) return quitPromise;
    quitPromise = (async () => {
      quitting = true;
      try {
        await backend.invoke('mark_app_exiting');
      } catch (e) {
        log('标记应用退出中失败', e);
      }
      await autosave.boundedFlush();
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

  /**
   * The window's close request: after a bounded flush, hides to the tray when closeToTray is
   * set and the tray is ready (a failed hide quits instead), otherwise quits. A request while
   * one is handled, or after a native close was asked for, does nothing.
   */
  async function handleCloseRequested(): Promise<void> {
    if (nativeCloseRequested) return;
    if (closing) return;
    closing = true;
    try {
      await autosave.boundedFlush();
      const cfg = get(configStore);
      const decision = quitting ? 'quit' : cfg?.tray?.closeToTray === true && get(status.trayReady) ? 'hide' : 'quit';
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

  /** Sends the tray menu texts in the current language; a failure is only logged. */
  function sendTrayLabels(): void {
    backend
      .invoke('set_tray_menu_labels', { show: tr('tray.menu.show'), quit: tr('tray.menu.quit') })
      .catch((e) => log('同步托盘菜单文案失败', e));
  }

  // ---- start-up -----------------------------------------------------------------------------
  /**
   * Loads the configuration, migrates old values and saves them back (a failed write-back is
   * only logged). Empty defaults are filled and saved at once; that save failing counts as a
   * failed load, which leaves the fallback configuration in place.
   */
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
      devices.acceptDeviceSnapshot({ devices: cfg.devices, deviceList: cfg.deviceList ?? defaultDeviceList() });
    } catch (e) {
      log('加载配置失败', e);
      configStore.set(fallbackConfig());
    }
  }

  /** Brings the main window forward when the connected count drops to zero, unless quitting. */
  function startLastDeviceWatcher(): void {
    let previous: number | null = null;
    devices.deviceCounts.subscribe(({ connected }) => {
      const before = previous;
      previous = connected;
      if (before !== null && before > 0 && connected === 0 && !quitting) {
        backend.invoke('bring_main_window_to_front').catch((e) => log('把主窗口带回前台失败', e));
      }
    });
  }

  /**
   * The start-up sequence. Every listener is registered before its first read, so no event
   * between the two is lost. Resolves when every step has ended; never rejects.
   */
  async function startup(): Promise<void> {
    // These run alongside the rest.
    backend.window
      .onCloseRequested(() => void handleCloseRequested())
      .then((un) => (closeUnlisten = un))
      .catch((e) => log('注册关窗保存钩子失败', e));
    backend
      .invoke<boolean>('get_tray_status')
      .then((ready) => {
        status.trayReady.set(ready === true);
        sendTrayLabels();
      })
      .catch((e) => log('读取托盘状态失败', e));
    (async () => {
      await backend.listen('local-control-status', (p) => status.localControlStatus.set(p));
      status.localControlStatus.set(await backend.invoke('get_local_control_status'));
    })().catch((e) => log('初始化本地控制状态失败', e));
    backend.listen('tray-quit-requested', () => void quitApp()).catch((e) => log('订阅托盘退出事件失败', e));
    backend.window
      .isDecorated()
      .then((v) => status.windowDecorated.set(v !== false))
      .catch((e) => log('读取窗口装饰状态失败，将不呈现自绘标题栏', e));
    const readMaximized = () =>
      backend.window
        .isMaximized()
        .then((v) => status.windowMaximized.set(v === true))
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
      await backend.listen<DeviceStatusPayload>('device-status', (p) => devices.applyStatusPayload(p));
      await devices.refreshDeviceStatus();
    } catch (e) {
      log('加载设备状态失败', e);
    }

    startLastDeviceWatcher();

    try {
      await backend.listen<SessionInfo[]>('session-changed', (p) => connect.sessionsStore.set(Array.isArray(p) ? p : []));
      const sessions = await backend.invoke<SessionInfo[]>('list_sessions');
      connect.sessionsStore.set(Array.isArray(sessions) ? sessions : []);
    } catch (e) {
      log('加载会话列表失败', e);
    }

    backend.listen('controller-notice', (p) => toasts.showNotice(p)).catch((e) => log('订阅控制器提示失败', e));

    try {
      await backend.listen('controller-state', (p) => status.controllerStore.set(p));
      status.controllerStore.set(await backend.invoke('controller_get_state'));
    } catch (e) {
      log('加载控制器状态失败', e);
    }

    try {
      status.applyProxyList(await backend.invoke('get_proxy_list'));
    } catch (e) {
      log('加载代理地址列表失败', e);
    }

    try {
      status.appVersion.set(await backend.window.appVersion());
    } catch (e) {
      log('读取应用版本失败', e);
    }

    try {
      await status.refreshEnvironment();
    } catch (e) {
      log('检测运行环境失败', e);
    }
  }

  return { quitApp, handleCloseRequested, windowActions, sendTrayLabels, startup, isQuitting: () => quitting };
}

export type Lifecycle = ReturnType<typeof createLifecycle>;
