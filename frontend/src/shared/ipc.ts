// The one way page code reaches the back end: `window.__PANELWRIGHT_IPC__`, injected by the
// shell before any page script runs. invoke() resolves with the command's JSON result and
// rejects with its JSON error value exactly as the back end produced it (a UserError object,
// an AppUpdateError object or a plain text). listen() handlers receive the payload only.
import type { Unlisten } from './backend';

interface RawBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __PANELWRIGHT_IPC__?: RawBridge;
  }
}

function bridge(): RawBridge {
  const b = typeof window !== 'undefined' ? window.__PANELWRIGHT_IPC__ : undefined;
  if (!b) throw new Error('IPC bridge unavailable');
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, (e) => handler((e ? e.payload : null) as T));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Shell operations on the calling page's own window. The shell checks each against the
// window's label; controller windows may not close or hide themselves.
export const shellOps = {
  show: 'plugin:window|show',
  hide: 'plugin:window|hide',
  close: 'plugin:window|close',
  destroy: 'plugin:window|destroy',
  minimize: 'plugin:window|minimize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  isDecorated: 'plugin:window|is_decorated',
  isMaximized: 'plugin:window|is_maximized',
  startDragging: 'plugin:window|start_dragging',
  setZoom: 'plugin:webview|set_zoom',
  appVersion: 'plugin:app|version',
  openDialog: 'plugin:dialog|open',
} as const;

/** Events the shell itself sends to the page's window. */
export const shellEvents = {
  // Sent instead of closing while the page listens: the page decides (destroy, hide, nothing).
  closeRequested: 'window:close-requested',
  resized: 'window:resized',
} as const;

export const appWindow = {
  show: () => invoke<void>(shellOps.show),
  hide: () => invoke<void>(shellOps.hide),
  close: () => invoke<void>(shellOps.close),
  destroy: () => invoke<void>(shellOps.destroy),
  minimize: () => invoke<void>(shellOps.minimize),
  toggleMaximize: () => invoke<void>(shellOps.toggleMaximize),
  isDecorated: () => invoke<boolean>(shellOps.isDecorated),
  isMaximized: () => invoke<boolean>(shellOps.isMaximized),
  startDragging: () => invoke<void>(shellOps.startDragging),
  setZoom: (value: number) => invoke<void>(shellOps.setZoom, { value }),
  appVersion: () => invoke<string>(shellOps.appVersion),
  pickFolder: (title: string, defaultPath?: string) =>
    invoke<string | null>(shellOps.openDialog, defaultPath ? { title, defaultPath } : { title }),
  onCloseRequested: (handler: () => void) => listen<null>(shellEvents.closeRequested, () => handler()),
  onResized: (handler: () => void) => listen<unknown>(shellEvents.resized, () => handler()),
};
