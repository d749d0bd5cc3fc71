// What page state needs from the shell: the bridge's invoke and listen, the page's own window,
// and a console for diagnostics. Pages build one over the real bridge (ipc.ts); tests pass a
// scripted fake, so every state module is driven without a shell.

export type Unlisten = () => void;

/** Operations on the calling page's own window; each resolves once the shell has acted. */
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
  /** Resolves with the command's JSON result; rejects with its JSON error value unchanged. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Resolves once the handler is registered, with the function that removes it. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  window: WindowApi;
  /** Console diagnostics; tests collect them. */
  log(message: string, error?: unknown): void;
}
