// The scrcpy install as the main window sees it: the stores the Environment page, its progress
// panel, the first-run guide, the unverified-download dialog and the top bar read, and the
// actions that start, steer, confirm and cancel an install. One call runs at a time from the
// page's point of view (the buttons are disabled while `installing`); progress arrives as
// "scrcpy-install-progress" events between the call and its reply.
import { get, writable, type Readable } from 'svelte/store';
import type { Backend } from '../../shared/backend';
import { isPlainObject } from '../../shared/params/model';

export const PROGRESS_EVENT = 'scrcpy-install-progress';

/** How a download channel is shown: the direct route or a proxy prefix. */
export type ChannelView = { kind: 'official' } | { kind: 'proxy'; url: string };

export interface InstallProgress {
  phase: string;
  percent: number;
  attempt: number;
  attemptTotal: number;
  asset: string | null;
  done: number | null;
  total: number | null;
  version: string | null;
  channelView: ChannelView | null;
  attemptChannelView: ChannelView | null;
  replaceStoppingAdb: boolean | null;
}

export interface InstallOutcome {
  status: string;
  version: string;
  asset: string;
  channelUrl: string;
  verified: boolean;
  channelView: ChannelView | null;
  unverifiedReasonMessage: unknown;
  noteMessage: unknown;
}

export type InstallMode = 'bestFit' | 'latest';

function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function count(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null;
}

/** A channel view from the wire, or null when it is absent or not one of the two forms. */
export function readChannelView(v: unknown): ChannelView | null {
  if (!isPlainObject(v)) return null;
  if (v.kind === 'official') return { kind: 'official' };
  if (v.kind === 'proxy' && typeof v.url === 'string') return { kind: 'proxy', url: v.url };
  return null;
}

/** A progress payload with every member in its type; anything else reads as absent (0 for counters). */
export function readProgress(p: unknown): InstallProgress {
  const r = isPlainObject(p) ? p : {};
  return {
    phase: text(r.phase) ?? '',
    percent: Math.min(100, count(r.percent) ?? 0),
    attempt: count(r.attempt) ?? 0,
    attemptTotal: count(r.attemptTotal) ?? 0,
    asset: text(r.asset),
    done: count(r.done),
    total: count(r.total),
    version: text(r.version),
    channelView: readChannelView(r.channelView),
    attemptChannelView: readChannelView(r.attemptChannelView),
    replaceStoppingAdb: typeof r.replaceStoppingAdb === 'boolean' ? r.replaceStoppingAdb : null,
  };
}

export function readOutcome(o: unknown): InstallOutcome {
  const r = isPlainObject(o) ? o : {};
  return {
    status: text(r.status) ?? '',
    version: text(r.version) ?? '',
    asset: text(r.asset) ?? '',
    channelUrl: text(r.channelUrl) ?? '',
    verified: r.verified === true,
    channelView: readChannelView(r.channelView),
    unverifiedReasonMessage: r.unverifiedReasonMessage ?? null,
    noteMessage: r.noteMessage ?? null,
  };
}

export interface InstallDeps {
  backend: Pick<Backend, 'invoke' | 'listen' | 'log'>;
  refreshEnvironment: () => Promise<void>;
  envStatus: Readable<unknown>;
  /** The page clock in milliseconds (attempt start times). */
  now?: () => number;
}

export function createInstall(deps: InstallDeps) {
  const { backend, refreshEnvironment } = deps;
  const now = deps.now ?? (() => Date.now());

  const installing = writable(false);
  const installPhase = writable('');
  const needsConfirmation = writable(false);
  const installAsset = writable<string | null>(null);
  const installDone = writable<number | null>(null);
  const installTotal = writable<number | null>(null);
  const installVersion = writable<string | null>(null);
  const replaceStoppingAdb = writable<boolean | null>(null);
  const installPercent = writable(0);
  const installChannel = writable<ChannelView | null>(null);
  const attemptIndex = writable(0);
  const attemptTotal = writable(0);
  const attemptChannel = writable<ChannelView | null>(null);
  const attemptStartedAt = writable(0);
  const installError = writable<unknown>(null);
  const installNote = writable<unknown>(null);
  const pendingInstallOutcome = writable<InstallOutcome | null>(null);
  const lastInstallOutcome = writable<InstallOutcome | null>(null);
  const guideDismissed = writable(false);

  /** Clears the progress stores; `installError` and `installNote` only with `full`. */
  function reset(full: boolean): void {
    installPhase.set('');
    needsConfirmation.set(false);
    installAsset.set(null);
    installDone.set(null);
    installTotal.set(null);
    installVersion.set(null);
    replaceStoppingAdb.set(null);
    installPercent.set(0);
    installChannel.set(null);
    attemptIndex.set(0);
    attemptTotal.set(0);
    attemptChannel.set(null);
    attemptStartedAt.set(0);
    if (full) {
      installError.set(null);
      installNote.set(null);
    }
  }
  const fullReset = () => reset(true);
  const progressReset = () => reset(false);

  function applyProgress(payload: unknown): void {
    const p = readProgress(payload);
    installPhase.set(p.phase);
    installPercent.set(p.percent);
    installAsset.set(p.asset);
    installDone.set(p.done);
    installTotal.set(p.total);
    installVersion.set(p.version);
    replaceStoppingAdb.set(p.replaceStoppingAdb);
    if (p.channelView) installChannel.set(p.channelView);
    if (p.attempt > 0) {
      installChannel.set(null);
      attemptIndex.set(p.attempt);
      attemptTotal.set(p.attemptTotal);
      attemptChannel.set(p.attemptChannelView);
      attemptStartedAt.set(now());
    }
  }

  // Registered once; a failed registration is tried again by the next install.
  let listening: Promise<void> | null = null;
  function ensureListener(): Promise<void> {
    if (!listening) {
      listening = backend
        .listen(PROGRESS_EVENT, applyProgress)
        .then(() => undefined)
        .catch((e) => {
          listening = null;
          backend.log('订阅安装进度失败', e);
        });
    }
    return listening;
  }

  async function refreshAfterInstall(): Promise<void> {
    try {
      await refreshEnvironment();
    } catch (e) {
      backend.log('检测运行环境失败', e);
    }
  }

  async function installed(outcome: InstallOutcome): Promise<void> {
    lastInstallOutcome.set(outcome);
    installPhase.set('done');
    installVersion.set(outcome.version);
    installPercent.set(100);
    await refreshAfterInstall();
  }

  async function startInstall(mode: InstallMode): Promise<void> {
    await ensureListener();
    fullReset();
    installing.set(true);
    try {
      const outcome = readOutcome(await backend.invoke('start_scrcpy_install', { mode }));
      if (outcome.status === 'canceled') {
        fullReset();
        return;
      }
      installChannel.set(outcome.channelView);
      installNote.set(outcome.noteMessage);
      if (outcome.status === 'needsConfirmation') {
        pendingInstallOutcome.set(outcome);
        needsConfirmation.set(true);
        return;
      }
      await installed(outcome);
    } catch (e) {
      progressReset();
      installError.set(e);
    } finally {
      installing.set(false);
    }
  }

  async function confirmInstall(): Promise<void> {
    const pending = get(pendingInstallOutcome);
    pendingInstallOutcome.set(null);
    needsConfirmation.set(false);
    if (!pending) return;
    installing.set(true);
    try {
      const outcome = readOutcome(await backend.invoke('confirm_scrcpy_install'));
      installNote.set(outcome.noteMessage);
      await installed(outcome);
    } catch (e) {
      progressReset();
      installError.set(e);
    } finally {
      installing.set(false);
    }
  }

  async function switchInstallChannel(): Promise<void> {
    try {
      await backend.invoke('switch_scrcpy_channel');
    } catch (e) {
      installError.set(e);
    }
  }

  async function cancelInstall(): Promise<void> {
    try {
      await backend.invoke('cancel_scrcpy_install');
    } catch (e) {
      installError.set(e);
    }
  }

  /** Drops the waiting download: the page forgets it and the back end discards its files. */
  async function cancelPendingInstall(): Promise<void> {
    pendingInstallOutcome.set(null);
    needsConfirmation.set(false);
    fullReset();
    await cancelInstall();
  }

  // A folder that became ready makes the last failure moot.
  let wasReady: boolean | null = null;
  const stopReadyWatch = deps.envStatus.subscribe((env) => {
    const ready = isPlainObject(env) && env.ready === true;
    if (ready && wasReady === false) installError.set(null);
    wasReady = env === null || env === undefined ? wasReady : ready;
  });

  return {
    installing,
    installPhase,
    needsConfirmation,
    installAsset,
    installDone,
    installTotal,
    installVersion,
    replaceStoppingAdb,
    installPercent,
    installChannel,
    attemptIndex,
    attemptTotal,
    attemptChannel,
    attemptStartedAt,
    installError,
    installNote,
    pendingInstallOutcome,
    lastInstallOutcome,
    guideDismissed,
    applyProgress,
    ensureListener,
    startInstall,
    confirmInstall,
    switchInstallChannel,
    cancelInstall,
    cancelPendingInstall,
    stopReadyWatch,
  };
}

export type Install = ReturnType<typeof createInstall>;
