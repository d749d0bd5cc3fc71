// What the main window mirrors from the back end and its own window, besides devices and
// sessions: controller and local-control state, tool compatibility and environment checks,
// the proxy list, the tray, window decoration and maximisation, and the app version. The
// lifecycle fills these at start-up and from events.
import { get, writable, type Writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import type { ProxyList } from '../../shared/ipcTypes';

export function createBackendStatus(backend: Pick<Backend, 'invoke'>, configStore: Writable<AppConfig | null>) {
  const controllerStore = writable<unknown>(null);
  const compatStatus = writable<unknown>(null);
  const envStatus = writable<unknown>(null);
  const proxyListStore = writable<ProxyList>({ direct: '', proxies: [] });
  const localControlStatus = writable<unknown>({ status: 'disabled' });
  const trayReady = writable(false);
  const windowDecorated = writable(true);
  const windowMaximized = writable(false);
  const appVersion = writable<string | null>(null);

  /** Takes a proxy list reply; the loaded configuration's channel proxies follow it. */
  function applyProxyList(list: ProxyList): void {
    proxyListStore.set(list);
    const cfg = get(configStore);
    if (cfg) configStore.set({ ...cfg, channels: { ...(cfg.channels ?? {}), proxies: list.proxies } });
  }

  /** Reads both checks; rejects when either fails, leaving both stores as they were. */
  async function refreshEnvironment(): Promise<void> {
    const [compat, env] = await Promise.all([backend.invoke('get_compat_status'), backend.invoke('get_env_status')]);
    compatStatus.set(compat);
    envStatus.set(env);
  }

  return {
    controllerStore,
    compatStatus,
    envStatus,
    proxyListStore,
    localControlStatus,
    trayReady,
    windowDecorated,
    windowMaximized,
    appVersion,
    applyProxyList,
    refreshEnvironment,
  };
}

export type BackendStatus = ReturnType<typeof createBackendStatus>;
