// Application update checks of the main window: the one check the whole page shares (the
// scheduler, the About dialog and the Settings page all go through checkAppUpdateOnce), and the
// background scheduler that checks by the `update` settings and offers a found update by
// opening the About dialog, never over the first-run guide or a pending scrcpy confirmation.
// Clock and timers are injected so tests drive the scheduler with fake timers.
import { get, type Readable } from 'svelte/store';
import { defaultSections, type AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import { isPlainObject } from '../../shared/params/model';
import { readEnvStatus, showsGuide } from '../environment/environmentPage';

export const CHECK_COMMAND = 'check_app_update';

/** The reply of a check; `state` is "updateAvailable", "ready", "installedNewer" or (anything else) up to date. */
export interface AppUpdateCheck {
  current: string;
  latest: string;
  state: string;
}

export function readAppUpdateCheck(v: unknown): AppUpdateCheck {
  const r = isPlainObject(v) ? v : {};
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  return { current: text(r.current), latest: text(r.latest), state: text(r.state) };
}

/** A check result worth interrupting the user for: a newer version, downloaded or not. */
export function offersUpdate(result: AppUpdateCheck): boolean {
  return result.state === 'updateAvailable' || result.state === 'ready';
}

export type Frequency = 'launch' | 'daily' | 'weekly' | 'monthly';

export interface UpdateSettings {
  autoCheck: boolean;
  frequency: Frequency;
  lastCheckedAt: number | null;
}

const DAY_MS = 86_400_000;

/** How long after the last check the next one is due; "launch" goes by the run instead. */
export const PERIOD_MS: Record<Exclude<Frequency, 'launch'>, number> = {
  daily: DAY_MS,
  weekly: 7 * DAY_MS,
  monthly: 30 * DAY_MS,
};

const FREQUENCIES: readonly string[] = ['launch', 'daily', 'weekly', 'monthly'];

/** The `update` section of a configuration; a missing section or member reads as its default. */
export function readUpdateSettings(cfg: AppConfig | null | undefined): UpdateSettings {
  const section: unknown = cfg?.update;
  const u: Record<string, unknown> = isPlainObject(section) ? section : {};
  const last = u.lastCheckedAt;
  return {
    autoCheck: u.autoCheck === true,
    frequency: typeof u.frequency === 'string' && FREQUENCIES.includes(u.frequency) ? (u.frequency as Frequency) : 'launch',
    lastCheckedAt: typeof last === 'number' && Number.isFinite(last) ? last : null,
  };
}

/** Whether an automatic check is due now, given the time of this run's check (null when none yet). */
export function isDue(settings: UpdateSettings, runCheckedAt: number | null, nowMs: number): boolean {
  if (!settings.autoCheck) return false;
  if (settings.frequency === 'launch') return runCheckedAt === null;
  if (settings.lastCheckedAt === null) return true;
  return nowMs - settings.lastCheckedAt >= PERIOD_MS[settings.frequency];
}

export interface AppUpdateCheckDeps {
  backend: Pick<Backend, 'invoke'>;
  /** Changes the loaded configuration and schedules its save (does nothing before it loads). */
  updateConfig: (fn: (cfg: AppConfig) => AppConfig) => void;
  now?: () => number;
}

/** The page's single check and the time it was last made during this run. */
export function createAppUpdateCheck(deps: AppUpdateCheckDeps) {
  const now = deps.now ?? (() => Date.now());
  let inFlight: Promise<AppUpdateCheck> | null = null;
  let runCheckedAt: number | null = null;

  // Failures count as checks too: an unreachable service is not asked again at once, and the
  // Settings page's "last checked" line moves either way.
  function record(): void {
    const at = now();
    runCheckedAt = at;
    deps.updateConfig((cfg) => {
      const section: unknown = cfg.update;
      const update = isPlainObject(section) ? section : {};
      return { ...cfg, update: { ...defaultSections.update(), ...update, lastCheckedAt: at } as AppConfig['update'] };
    });
  }

  /**
   * Resolves with the check's reply or rejects with its error value. While a check runs, every
   * caller gets that same promise; only one `check_app_update` is ever in flight.
   */
  function checkAppUpdateOnce(): Promise<AppUpdateCheck> {
    if (inFlight) return inFlight;
    const run = (async () => {
      try {
        return readAppUpdateCheck(await deps.backend.invoke(CHECK_COMMAND));
      } finally {
        // Cleared before recording: the configuration change below wakes the scheduler, which
        // must see this check as over (and, by the new times, as not due).
        inFlight = null;
        record();
      }
    })();
    inFlight = run;
    return run;
  }

  return { checkAppUpdateOnce, runCheckedAt: () => runCheckedAt };
}

export type AppUpdateChecker = ReturnType<typeof createAppUpdateCheck>;

/** Mark for a request that opens the About dialog on a found update. */
export interface ResultRequest {
  mode: 'result';
  result: AppUpdateCheck;
}

export interface SchedulerTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface SchedulerTiming {
  startDelayMs: number;
  intervalMs: number;
}

export const defaultSchedulerTiming: SchedulerTiming = { startDelayMs: 1200, intervalMs: 60_000 };

export interface SchedulerDeps {
  checker: AppUpdateChecker;
  configStore: Readable<AppConfig | null>;
  aboutOpen: Readable<boolean>;
  appUpdateBusy: Readable<boolean>;
  envStatus: Readable<unknown>;
  guideDismissed: Readable<boolean>;
  pendingInstallOutcome: Readable<unknown>;
  openAbout: (request: ResultRequest) => void;
  now?: () => number;
  timers?: SchedulerTimers;
  timing?: SchedulerTiming;
}

// Looked up at call time, so fake timers installed after this module loaded still apply.
const globalTimers: SchedulerTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
};

/**
 * Starts the background checks; returns the function that stops them (tests, and nothing else:
 * the page's scheduler lives as long as the page).
 */
export function startUpdateScheduler(deps: SchedulerDeps): () => void {
  const now = deps.now ?? (() => Date.now());
  const timers = deps.timers ?? globalTimers;
  const timing = deps.timing ?? defaultSchedulerTiming;

  let started = false;
  let stopped = false;
  let repeat: unknown = null;
  let deferred: AppUpdateCheck | null = null;

  const settings = () => readUpdateSettings(get(deps.configStore));
  const guideWaiting = () => showsGuide(readEnvStatus(get(deps.envStatus)), get(deps.guideDismissed));
  const confirmationPending = () => get(deps.pendingInstallOutcome) !== null && get(deps.pendingInstallOutcome) !== undefined;
  const mustWait = () => get(deps.aboutOpen) || guideWaiting() || confirmationPending();

  function arm(): void {
    if (repeat !== null) timers.clearInterval(repeat);
    repeat = null;
    const s = settings();
    if (s.autoCheck && s.frequency !== 'launch') repeat = timers.setInterval(() => void runCheck(), timing.intervalMs);
  }

  async function runCheck(): Promise<void> {
    if (!started || stopped) return;
    if (!isDue(settings(), deps.checker.runCheckedAt(), now())) return;
    if (get(deps.aboutOpen) || get(deps.appUpdateBusy)) return;
    let result: AppUpdateCheck;
    try {
      result = await deps.checker.checkAppUpdateOnce();
    } catch {
      return; // automatic checks fail silently; the check time is recorded all the same
    }
    if (stopped || !settings().autoCheck || !offersUpdate(result)) return;
    offer(result);
  }

  function offer(result: AppUpdateCheck): void {
    if (get(deps.aboutOpen)) return; // the user is looking at the dialog already
    if (guideWaiting() || confirmationPending()) {
      deferred = result;
      return;
    }
    deferred = null;
    deps.openAbout({ mode: 'result', result });
  }

  function deliverDeferred(): void {
    if (stopped || deferred === null) return;
    if (!settings().autoCheck) {
      deferred = null;
      return;
    }
    if (mustWait()) return;
    const result = deferred;
    deferred = null;
    deps.openAbout({ mode: 'result', result });
  }

  const unsubscribers = [
    deps.configStore.subscribe(() => {
      if (!started) return;
      arm();
      void runCheck();
      deliverDeferred();
    }),
    (() => {
      let wasOpen = get(deps.aboutOpen);
      return deps.aboutOpen.subscribe((open) => {
        const closed = wasOpen && !open;
        wasOpen = open;
        if (!closed) return;
        void runCheck();
        deliverDeferred();
      });
    })(),
    deps.envStatus.subscribe(() => deliverDeferred()),
    deps.guideDismissed.subscribe(() => deliverDeferred()),
    deps.pendingInstallOutcome.subscribe(() => deliverDeferred()),
  ];

  const startTimer = timers.setTimeout(() => {
    started = true;
    arm();
    void runCheck();
  }, timing.startDelayMs);

  return () => {
    stopped = true;
    timers.clearTimeout(startTimer);
    if (repeat !== null) timers.clearInterval(repeat);
    repeat = null;
    unsubscribers.forEach((u) => u());
  };
}
