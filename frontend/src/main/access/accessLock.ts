// The access lock of the main window: the password actions, the lock state and the idle
// schedule. Only the page's interface is locked; sessions, controller actions under way and
// the local control service go on. While locked no idle timer runs, and the controller
// windows are hidden (every change of the lock state is sent to the back end).
//
// The clock, the timers, storage, the crypto pieces and the event targets are injected, so
// tests drive the schedule with a fake clock and fake timers.
import { derived, get, type Readable, type Writable } from 'svelte/store';
import { defaultSections, type AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import { readStorage, removeStorage, storageKeys, writeStorage } from '../../shared/storage';
import { checkPassword, hashPassword, makeSalt, passwordIsSet, webDigest, webRandom, type AccessSection, type Digest, type RandomFill } from './password';

export type LockAfter = 'never' | 'restart' | 'tray' | '1m' | '5m' | '15m' | '30m' | '1h' | '4h';

const MINUTE = 60_000;

/** The choices in the order the Settings page offers them; only the timed ones have a duration. */
export const lockAfterOptions: readonly { value: LockAfter; labelKey: string; durationMs: number | null }[] = [
  { value: 'never', labelKey: 'settings.access.lockAfter.never', durationMs: null },
  { value: 'restart', labelKey: 'settings.access.lockAfter.restart', durationMs: null },
  { value: 'tray', labelKey: 'settings.access.lockAfter.tray', durationMs: null },
  { value: '1m', labelKey: 'settings.access.lockAfter.min1', durationMs: MINUTE },
  { value: '5m', labelKey: 'settings.access.lockAfter.min5', durationMs: 5 * MINUTE },
  { value: '15m', labelKey: 'settings.access.lockAfter.min15', durationMs: 15 * MINUTE },
  { value: '30m', labelKey: 'settings.access.lockAfter.min30', durationMs: 30 * MINUTE },
  { value: '1h', labelKey: 'settings.access.lockAfter.hour1', durationMs: 60 * MINUTE },
  { value: '4h', labelKey: 'settings.access.lockAfter.hour4', durationMs: 240 * MINUTE },
];

/** The idle time after which a timed choice locks; null for the others and unknown values. */
export function lockDurationMs(value: unknown): number | null {
  return lockAfterOptions.find((o) => o.value === value)?.durationMs ?? null;
}

/** The timer fires this much after the computed moment, so the idle time has surely passed. */
const TIMER_SLACK_MS = 20;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface LockStorage {
  read(key: string): string | null;
  write(key: string, value: string): void;
  remove(key: string): void;
}

/** What the lock listens to: activity anywhere in the document, and the window coming back. */
export interface ActivityTargets {
  document: Pick<Document, 'addEventListener' | 'visibilityState'>;
  window: Pick<Window, 'addEventListener'>;
}

export interface AccessLockDeps {
  backend: Pick<Backend, 'invoke' | 'log'>;
  configStore: Writable<AppConfig | null>;
  lockedStore: Writable<boolean>;
  controllerStore: Writable<unknown>;
  scheduleSave: () => void;
  now?: () => number;
  timers?: Timers;
  storage?: LockStorage;
  digest?: Digest;
  random?: RandomFill;
  /** Absent where there is no document (the listeners are then not installed). */
  targets?: ActivityTargets | null;
}

const defaultTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const defaultStorage: LockStorage = { read: readStorage, write: writeStorage, remove: removeStorage };

function defaultTargets(): ActivityTargets | null {
  return typeof document !== 'undefined' && typeof window !== 'undefined' ? { document, window } : null;
}

export function accessOf(cfg: AppConfig | null | undefined): AccessSection {
  const a = cfg?.access;
  return a && typeof a === 'object' ? { ...defaultSections.access(), ...a } : defaultSections.access();
}

export function createAccessLock(deps: AccessLockDeps) {
  const { backend, configStore, lockedStore, controllerStore, scheduleSave } = deps;
  const now = deps.now ?? (() => Date.now());
  const timers = deps.timers ?? defaultTimers;
  const storage = deps.storage ?? defaultStorage;
  const digest = deps.digest ?? webDigest;
  const random = deps.random ?? webRandom;
  const targets = deps.targets === undefined ? defaultTargets() : deps.targets;

  let lastActivity = now();
  let idleTimer: unknown = null;
  let listening = false;

  // A locked application never shows its interface at start: the stored mark decides before
  // the configuration has loaded, and startAccessLock settles it once it has.
  lockedStore.set(storage.read(storageKeys.lockOnStart) === '1');

  // Every change of the lock state, the first value included, reaches the controller windows.
  // A reply to an older request that arrives after a newer one is dropped.
  let syncRequest = 0;
  lockedStore.subscribe((locked) => {
    const request = ++syncRequest;
    backend
      .invoke('controller_set_locked', { locked })
      .then((state) => {
        if (request === syncRequest) controllerStore.set(state);
      })
      .catch((e) => backend.log('同步控制器锁定状态失败', e));
  });

  const access = () => accessOf(get(configStore));
  const locked = () => get(lockedStore);

  /** A password is set for the loaded configuration (the top bar offers its lock button then). */
  const passwordSet: Readable<boolean> = derived(configStore, (cfg) => passwordIsSet(accessOf(cfg)));

  function cancelTimer(): void {
    if (idleTimer !== null) {
      timers.clear(idleTimer);
      idleTimer = null;
    }
  }

  function engage(): void {
    cancelTimer();
    lockedStore.set(true);
  }

  /** The idle duration in force: only with a password and a timed choice. */
  function activeDuration(): number | null {
    const a = access();
    return passwordIsSet(a) ? lockDurationMs(a.lockAfter) : null;
  }

  function schedule(): void {
    cancelTimer();
    if (locked()) return;
    const duration = activeDuration();
    if (duration === null) return;
    const remaining = duration - (now() - lastActivity);
    if (remaining <= 0) {
      engage();
      return;
    }
    idleTimer = timers.set(() => {
      idleTimer = null;
      if (locked()) return;
      const d = activeDuration();
      if (d !== null && now() - lastActivity >= d) engage();
      else schedule();
    }, remaining + TIMER_SLACK_MS);
  }

  function writeLockOnStart(a: AccessSection): void {
    if (passwordIsSet(a) && a.lockAfter === 'restart') storage.write(storageKeys.lockOnStart, '1');
    else storage.remove(storageKeys.lockOnStart);
  }

  /**
   * Writes the access section and runs the access-changed step. The activity time is reset
   * before the write: the configuration store's subscriber reschedules at once, and an old
   * activity time would lock the window the moment a duration is chosen.
   */
  function writeAccess(change: (a: AccessSection) => AccessSection): boolean {
    const cfg = get(configStore);
    if (!cfg) return false;
    lastActivity = now();
    const next = change(accessOf(cfg));
    configStore.set({ ...cfg, access: next });
    writeLockOnStart(next);
    schedule();
    scheduleSave();
    return true;
  }

  /** Stores a new salt and the hash of the password exactly as given; rejects when hashing fails. */
  async function setAccessPassword(password: string): Promise<void> {
    const salt = makeSalt(random);
    const passwordHash = await hashPassword(salt, password, digest);
    writeAccess((a) => ({ ...a, passwordHash, salt }));
  }

  /** Removes the password and releases the lock. */
  function clearAccessPassword(): void {
    if (!get(configStore)) return;
    lockedStore.set(false);
    writeAccess((a) => ({ ...a, passwordHash: null, salt: null }));
  }

  /** Stores one of the offered choices; anything else is ignored. */
  function setLockAfter(value: string): void {
    if (!lockAfterOptions.some((o) => o.value === value)) return;
    writeAccess((a) => ({ ...a, lockAfter: value }));
  }

  /** True and released for the right password; false otherwise, or without a loaded password. */
  async function unlock(password: string): Promise<boolean> {
    const cfg = get(configStore);
    if (!cfg) return false;
    const a = accessOf(cfg);
    if (!passwordIsSet(a)) return false;
    let ok: boolean;
    try {
      ok = await checkPassword(password, a.salt as string, a.passwordHash as string, digest);
    } catch (e) {
      backend.log('校验访问密码失败', e);
      return false;
    }
    if (!ok) return false;
    lockedStore.set(false);
    lastActivity = now();
    schedule();
    return true;
  }

  /**
   * Locks at once. Without a password nothing happens: the lock could not be left again (the
   * button that calls this is only offered while a password is set).
   */
  function lockNow(): void {
    cancelTimer();
    if (!passwordIsSet(access())) return;
    engage();
  }

  /** Called before the window hides to the tray: locks when the choice is "tray". */
  function lockForTray(): void {
    const a = access();
    if (passwordIsSet(a) && a.lockAfter === 'tray') engage();
  }

  function activity(): void {
    lastActivity = now();
    schedule();
  }

  // Timers may be held back while the window is hidden; its return checks the idle time.
  function wake(): void {
    if (locked()) return;
    const d = activeDuration();
    if (d !== null && now() - lastActivity >= d) engage();
  }

  function listen(): void {
    if (listening) return;
    listening = true;
    if (targets) {
      const opts: AddEventListenerOptions = { capture: true, passive: true };
      for (const type of ['pointerdown', 'keydown', 'wheel'] as const) targets.document.addEventListener(type, activity, opts);
      targets.window.addEventListener('focus', wake);
      targets.document.addEventListener('visibilitychange', () => {
        if (targets.document.visibilityState === 'visible') wake();
      });
    }
    configStore.subscribe(() => schedule());
  }

  /** Start-up step once the configuration is in place: the lock follows the loaded settings. */
  function startAccessLock(): void {
    const a = access();
    lockedStore.set(passwordIsSet(a) && a.lockAfter === 'restart');
    writeLockOnStart(a);
    lastActivity = now();
    listen();
    schedule();
  }

  return { passwordSet, setAccessPassword, clearAccessPassword, setLockAfter, unlock, lockNow, lockForTray, startAccessLock };
}

export type AccessLock = ReturnType<typeof createAccessLock>;
