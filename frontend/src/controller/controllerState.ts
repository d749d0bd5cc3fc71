// A controller window's state: the session it serves, its buttons and their feedback. The page
// finds its session (the back end may register the window a moment after the page starts, so
// the query is retried), follows "controller:update", reports its first paint so the back end
// shows the window, and sends key presses and screenshots, one screenshot at a time.
// Everything the page does to the document and the window goes through ControllerDeps.
import { derived, get, writable, type Readable } from 'svelte/store';
import {
  controllerButtons,
  normalizeControllerPrefs,
  type ControllerButton,
  type ControllerButtonId,
  type ControllerPrefs,
} from '../shared/controllerButtons';
import { uiOf, type AppConfig, type UiSection } from '../shared/config';
import type { Backend, Unlisten } from '../shared/backend';
import { errorText } from '../shared/errors';
import type { ControllerUpdate, ScreenshotReply, SelfSession } from '../shared/ipcTypes';
import { tr, type Translate } from '../shared/i18n';

/** Appearance fields a configuration or an update may carry; each is checked where it is used. */
export interface ControllerUi {
  theme?: unknown;
  accent?: unknown;
  language?: unknown;
  uiScale?: unknown;
}

export interface ControllerDeps {
  backend: Pick<Backend, 'invoke' | 'listen'>;
  /** Applies theme, accent, language and scale. */
  applyUi(ui: ControllerUi): void;
  /** Applies the fonts of the loaded configuration and remembers them for the next start. */
  applyFonts(ui: UiSection): void;
  /** Runs fn once the page has painted. */
  afterPaint(fn: () => void): void;
  /** Starts moving the window with the pointer. */
  startDragging(): Promise<unknown>;
}

export interface ControllerTiming {
  /** How long a button shows the result of its last press. */
  flashMs: number;
  /** How often, and how far apart, the session is asked for before the page gives up. */
  sessionTries: number;
  sessionRetryMs: number;
}

export const defaultControllerTiming: ControllerTiming = { flashMs: 1400, sessionTries: 10, sessionRetryMs: 50 };

export type Flash = { id: ControllerButtonId; kind: 'ok' | 'error'; text: string } | null;

/**
 * Asks until a reply is neither null nor a failure, waiting delayMs between tries; resolves
 * with null after the last try. Never rejects.
 */
export async function findSelfSession(
  query: () => Promise<SelfSession | null>,
  tries = defaultControllerTiming.sessionTries,
  delayMs = defaultControllerTiming.sessionRetryMs,
): Promise<SelfSession | null> {
  for (let i = 0; i < tries; i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, delayMs));
    let reply: SelfSession | null = null;
    try {
      reply = await query();
    } catch {
      reply = null;
    }
    if (reply !== null && reply !== undefined) return reply;
  }
  return null;
}

/**
 * A button's title: the screenshot button shows its running feedback, then where the last
 * screenshot went; every other button its own label.
 */
export function buttonLabel(
  translate: Translate,
  button: Pick<ControllerButton, 'id' | 'labelKey'>,
  flash: Flash,
  lastPath: string | null,
): string {
  if (button.id === 'screenshot') {
    if (flash && flash.id === 'screenshot') return flash.text;
    if (lastPath !== null) return translate('controller.window.screenshotSaved', { path: lastPath });
  }
  return translate(button.labelKey);
}

export function createControllerState(deps: ControllerDeps, timing: ControllerTiming = defaultControllerTiming) {
  const { backend } = deps;
  const sessionId = writable<string | null>(null);
  const prefs = writable<ControllerPrefs>(normalizeControllerPrefs(null));
  const freeDrag = writable(false);
  const flash = writable<Flash>(null);
  const lastPath = writable<string | null>(null);
  const visibleButtons: Readable<ControllerButton[]> = derived(prefs, (p) =>
    p.enabled.map((id) => controllerButtons.find((b) => b.id === id)!).filter(Boolean),
  );

  let shooting = false;
  let flashTimer: ReturnType<typeof setTimeout> | null = null;
  let unlisten: Unlisten | null = null;
  let destroyed = false;

  function setFlash(id: ControllerButtonId, kind: 'ok' | 'error', text: string): void {
    flash.set({ id, kind, text });
    if (flashTimer) clearTimeout(flashTimer);
    flashTimer = setTimeout(() => flash.set(null), timing.flashMs);
  }

  /**
   * Sends a press for the served session; nothing before the session is known. A screenshot
   * while one runs is dropped. The result shows on the button; never rejects.
   */
  async function press(id: ControllerButtonId): Promise<void> {
    const sid = get(sessionId);
    if (sid === null) return;
    if (id === 'screenshot') {
      if (shooting) return;
      shooting = true;
      try {
        const reply = await backend.invoke<ScreenshotReply>('controller_screenshot', { sessionId: sid });
        const path = reply?.path ?? null;
        lastPath.set(path);
        setFlash(id, 'ok', tr('controller.window.screenshotSaved', { path: path ?? '' }));
      } catch (e) {
        setFlash(id, 'error', errorText(tr, e));
      } finally {
        shooting = false;
      }
      return;
    }
    try {
      await backend.invoke('controller_key', { sessionId: sid, buttonId: id });
    } catch (e) {
      setFlash(id, 'error', errorText(tr, e));
    }
  }

  function applyUpdate(p: ControllerUpdate | null): void {
    if (!p) return;
    prefs.set(normalizeControllerPrefs({ ...get(prefs), enabled: p.enabled, disabled: p.disabled, dock: p.dock }));
    deps.applyUi(p);
  }

  /**
   * Finds the session and reads the configuration together. Without a session the page
   * stays as it is and reports no paint (the back end then shows the window on its own).
   * With one it listens for updates (a failed listen is dropped) and then reports its first
   * paint once. Nothing follows once destroy() has run. Never rejects.
   */
  async function start(): Promise<void> {
    const [session, config] = await Promise.all([
      findSelfSession(() => backend.invoke<SelfSession | null>('controller_self_session'), timing.sessionTries, timing.sessionRetryMs),
      backend.invoke<AppConfig>('get_config').catch(() => null),
    ]);
    if (destroyed) return;
    if (config) {
      prefs.set(normalizeControllerPrefs(config.controller));
      const ui = uiOf(config);
      deps.applyUi(ui);
      deps.applyFonts(ui);
    }
    if (!session) return;
    sessionId.set(session.sessionId);
    freeDrag.set(session.freeDrag === true);
    unlisten = await backend.listen<ControllerUpdate | null>('controller:update', applyUpdate).catch(() => null);
    if (destroyed) {
      unlisten?.();
      return;
    }
    deps.afterPaint(() => void backend.invoke('controller_painted').catch(() => {}));
  }

  function destroy(): void {
    destroyed = true;
    if (flashTimer) clearTimeout(flashTimer);
    unlisten?.();
  }

  const startDrag = (): void => void deps.startDragging().catch(() => {});

  return { sessionId, prefs, freeDrag, flash, lastPath, visibleButtons, press, start, destroy, startDrag };
}

export type ControllerState = ReturnType<typeof createControllerState>;
