// Test support only (no page module imports it): a scripted stand-in for the back end and the
// window shell that records every call in order. `responses` answers a command by name (window
// operations as "window.<op>"): a value, or a function of the arguments that returns a value or
// a promise, or throws to reject. A "listen:<event>" function is called when the page listens:
// throwing makes that listen reject, a promise it returns holds the listen until it settles.
import type { Backend } from './backend';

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
    const name = `listen:${event}`;
    calls.push(name);
    let gate: unknown;
    const r = responses[name];
    if (typeof r === 'function') {
      try {
        gate = (r as Handler)({});
      } catch (e) {
        return Promise.reject(e);
      }
    }
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(gate).then(() => () => {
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
  /** How many handlers are registered for an event now. */
  const listening = (event: string) => listeners.get(event)?.size ?? 0;
  return { backend, calls, args, logs, emit, listening, responses };
}
