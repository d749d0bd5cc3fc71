// The About dialog's update view as a state machine: one record says what the view shows, and
// one flow per dialog drives it through checks, the download, applying and their failures.
// The flow is the dialog's own: it lives from the dialog's opening to its removal, and what
// arrives after that (a late check reply, a download outcome) is dropped. A download still
// running when the dialog goes is cancelled, whatever removed the dialog.
import { writable, type Readable, type Writable } from 'svelte/store';
import type { Backend, Unlisten } from '../../shared/backend';
import { isPlainObject } from '../../shared/params/model';
import { readChannelView, type ChannelView } from '../environment/install';
import type { UpdateAction } from './updateText';
import { readAppUpdateCheck, type AppUpdateCheck } from './updateScheduler';

export const PROGRESS_EVENT = 'app-update-progress';

export type UpdateKind = 'checking' | 'upToDate' | 'installedNewer' | 'available' | 'downloading' | 'ready' | 'failed';
export type Failure = 'check' | 'download' | 'noAsset' | 'write';
export type Phase = 'download' | 'verify';

export interface UpdateState {
  kind: UpdateKind;
  current: string;
  latest: string;
  percent: number;
  channel: ChannelView | null;
  phase: Phase;
  failure: Failure | null;
}

const FAILURES: readonly string[] = ['check', 'download', 'noAsset', 'write'];

/** The failure an error value stands for: its own `kind` when it is one of the four, else the call's default. */
export function failureOf(error: unknown, fallback: Failure): Failure {
  return isPlainObject(error) && typeof error.kind === 'string' && FAILURES.includes(error.kind) ? (error.kind as Failure) : fallback;
}

export function checkingState(appVersion: string): UpdateState {
  return { kind: 'checking', current: appVersion, latest: '', percent: 0, channel: null, phase: 'download', failure: null };
}

const KIND_OF_STATE: Record<string, UpdateKind> = { updateAvailable: 'available', ready: 'ready', installedNewer: 'installedNewer' };

export function fromCheck(reply: AppUpdateCheck): UpdateState {
  return {
    kind: Object.prototype.hasOwnProperty.call(KIND_OF_STATE, reply.state) ? KIND_OF_STATE[reply.state] : 'upToDate',
    current: reply.current,
    latest: reply.latest,
    percent: 0,
    channel: null,
    phase: 'download',
    failure: null,
  };
}

export function failedState(s: UpdateState, failure: Failure): UpdateState {
  return { ...s, kind: 'failed', failure };
}

export function downloadingState(s: UpdateState): UpdateState {
  return { ...s, kind: 'downloading', percent: 0, channel: null, phase: 'download', failure: null };
}

/** A progress payload applied to the state; only a running download takes it. */
export function withProgress(s: UpdateState, payload: unknown): UpdateState {
  if (s.kind !== 'downloading') return s;
  const p = isPlainObject(payload) ? payload : {};
  const percent = typeof p.percent === 'number' && Number.isFinite(p.percent) ? Math.min(100, Math.max(0, p.percent)) : s.percent;
  return { ...s, percent, channel: readChannelView(p.channelView), phase: p.phase === 'verify' ? 'verify' : 'download' };
}

/** Which view the dialog opens on, and how the update view starts. */
export type AboutRequest =
  | { view: 'about' }
  | { view: 'update'; check: true }
  | { view: 'update'; check: false; result: AppUpdateCheck };

export function readAboutRequest(v: unknown): AboutRequest {
  if (!isPlainObject(v)) return { view: 'about' };
  if (v.mode === 'result') return { view: 'update', check: false, result: readAppUpdateCheck(v.result) };
  if (v.mode === 'check') return { view: 'update', check: true };
  return { view: 'about' };
}

export interface UpdateFlowDeps {
  backend: Pick<Backend, 'invoke' | 'listen' | 'log'>;
  checkAppUpdateOnce: () => Promise<AppUpdateCheck>;
  /** The application version, or "" while unknown. */
  appVersion: () => string;
  appUpdateBusy: Writable<boolean>;
  /** Removes the dialog (sets `aboutOpen` false); `dispose` follows from the removal. */
  closeDialog: () => void;
}

export function createUpdateFlow(deps: UpdateFlowDeps, request: AboutRequest) {
  const { backend } = deps;
  const state = writable<UpdateState>(
    request.view === 'update' && !request.check ? fromCheck(request.result) : checkingState(deps.appVersion()),
  );
  const applying = writable(false);
  let current = checkingState('');
  state.subscribe((s) => (current = s));

  let alive = true;
  let checkNumber = 0;
  let downloading = false;
  // One cancel per download: the cancel button, the close and the removal may all ask.
  let cancelSent = false;
  let unlisten: Unlisten | null = null;

  const ignore = () => {};

  function sendCancel(): void {
    cancelSent = true;
    backend.invoke('cancel_app_update').catch(ignore);
  }

  /** Registers the progress listener and runs the opening check of a "check" request. */
  function begin(): void {
    deps.appUpdateBusy.set(false);
    backend
      .listen(PROGRESS_EVENT, (payload) => state.update((s) => withProgress(s, payload)))
      .then((off) => {
        if (alive) unlisten = off;
        else off();
      })
      .catch((e) => backend.log('订阅应用更新进度失败', e));
    if (request.view === 'update' && request.check) void dialogCheck();
  }

  /** A check for this dialog; a reply that arrives after a newer check or the dialog's end is dropped. */
  async function dialogCheck(): Promise<void> {
    const mine = ++checkNumber;
    state.set(checkingState(deps.appVersion()));
    let next: UpdateState;
    try {
      next = fromCheck(await deps.checkAppUpdateOnce());
    } catch (e) {
      next = failedState(checkingState(deps.appVersion()), failureOf(e, 'check'));
    }
    if (alive && mine === checkNumber) state.set(next);
  }

  async function download(): Promise<void> {
    if (downloading) return;
    downloading = true;
    cancelSent = false;
    deps.appUpdateBusy.set(true);
    state.update(downloadingState);
    try {
      const outcome = await backend.invoke('start_app_update');
      if (!alive) return;
      const o = isPlainObject(outcome) ? outcome : {};
      if (o.status === 'ready') {
        const version = typeof o.version === 'string' && o.version !== '' ? o.version : null;
        state.update((s) => ({ ...s, kind: 'ready', latest: version ?? s.latest, percent: 100, phase: 'verify' }));
      } else {
        deps.closeDialog();
      }
    } catch (e) {
      if (alive) state.update((s) => failedState(s, failureOf(e, 'download')));
    } finally {
      downloading = false;
      deps.appUpdateBusy.set(false);
    }
  }

  /** On success the back end replaces the program and the page ends with it. */
  async function apply(): Promise<void> {
    applying.set(true);
    deps.appUpdateBusy.set(true);
    try {
      await backend.invoke('apply_app_update');
    } catch (e) {
      if (alive) state.update((s) => failedState(s, failureOf(e, 'write')));
    } finally {
      applying.set(false);
      deps.appUpdateBusy.set(false);
    }
  }

  function retry(): Promise<void> {
    return current.failure === 'download' ? download() : dialogCheck();
  }

  function cancelDownload(): void {
    sendCancel();
    deps.closeDialog();
  }

  function switchChannel(): void {
    backend.invoke('switch_app_update_channel').catch(ignore);
  }

  /** Runs the action of the view's button. */
  function perform(action: UpdateAction): void {
    if (action === 'apply') void download();
    else if (action === 'restartApply') void apply();
    else if (action === 'cancelDownload') cancelDownload();
    else if (action === 'recheck') void dialogCheck();
    else void retry();
  }

  /** The user closes the dialog (button, Escape, backdrop): a running download is cancelled first. */
  function close(): void {
    if (downloading && !cancelSent) sendCancel();
    deps.closeDialog();
  }

  /** The dialog is gone, for whatever reason; nothing it started may act on the page any more. */
  function dispose(): void {
    if (!alive) return;
    alive = false;
    if (downloading && !cancelSent) sendCancel();
    unlisten?.();
    unlisten = null;
  }

  return {
    state: state as Readable<UpdateState>,
    applying: applying as Readable<boolean>,
    begin,
    dialogCheck,
    download,
    apply,
    retry,
    cancelDownload,
    switchChannel,
    perform,
    close,
    dispose,
  };
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;
