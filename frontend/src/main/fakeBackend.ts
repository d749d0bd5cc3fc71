// A scripted stand-in for the back end and the window shell, recording every call in order.
import type { Backend } from './appState';

type Handler = (args: Record<string, unknown>) => unknown;

export function createFakeBackend(responses: Record<string, Handler | unknown> = {}) {
  const calls: string[] = [];
  const args: { cmd: string; args: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const respond = (cmd: string, a: Record<string, unknown>): Promise<unknown> => {
    calls.push(cmd);
    args.push({ cmd, args: a });
    const r = responses[cmd];
    try {
      const value = typeof r === 'function' ? (r as Handler)(a) : r;
      return Promise.resolve(value);
    } catch (e) {
      return Promise.reject(e);
    }
  };
  const listen = (event: string, handler: (p: unknown) => void) => {
    calls.push(`listen:${event}`);
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set!.delete(handler);
    });
  };
  const backend: Backend = {
    invoke: <T>(cmd: string, a?: Record<string, unknown>) => respond(cmd, a ?? {}) as Promise<T>,
    listen: <T>(event: string, handler: (p: T) => void) => listen(event, handler as (p: unknown) => void),
    window: {
      show: () => respond('window.show', {}),
      hide: () => respond('window.hide', {}),
      close: () => respond('window.close', {}),
      destroy: () => respond('window.destroy', {}),
      minimize: () => respond('window.minimize', {}),
      toggleMaximize: () => respond('window.toggleMaximize', {}),
      isDecorated: () => respond('window.isDecorated', {}) as Promise<boolean>,
      isMaximized: () => respond('window.isMaximized', {}) as Promise<boolean>,
      appVersion: () => respond('window.appVersion', {}) as Promise<string>,
      onResized: (h) => listen('window:resized', h),
      onCloseRequested: (h) => listen('window:close-requested', h),
    },
    log: (message) => {
      logs.push(message);
    },
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { backend, calls, args, logs, emit, responses };
}
