// Test support only: what jsdom lacks for the main window's components, and a scripted page
// bridge in place of the one the shell injects.

export type BridgeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Answers a command by name: a function of its arguments; a throw rejects. Others answer null. */
  responses: Record<string, BridgeHandler>;
  /** Every command sent, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
}

/** Installs a scripted bridge on `window`; listening always succeeds and never delivers. */
export function installFakeBridge(): FakeBridge {
  const bridge: FakeBridge = { responses: {}, calls: [] };
  window.__PANELWRIGHT_IPC__ = {
    invoke: (cmd, args) => {
      bridge.calls.push({ cmd, args: args ?? {} });
      try {
        return Promise.resolve(bridge.responses[cmd]?.(args ?? {}) ?? null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => Promise.resolve(() => {}),
  };
  return bridge;
}

/** jsdom has no Web Animations; Svelte's transitions only need an animation that finishes. */
export function stubAnimations(): void {
  Element.prototype.animate = function () {
    const a = {
      currentTime: 0,
      playState: 'finished',
      effect: null as unknown,
      cancel() {},
      set onfinish(fn: () => void) {
        setTimeout(fn, 0);
      },
    };
    return a as unknown as Animation;
  };
}
