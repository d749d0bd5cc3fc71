// The add-device dialog's state and its four ways to register a device. Discovery requests
// (network scan, port sweep, pairing-target detection) never overlap: one operation runs at a
// time, and its reply counts only while the dialog is still showing what started it (the epoch
// changes when the dialog opens or closes, the view also when the method changes). A user who
// switches tabs or closes while a request runs gets it cancelled; the request still ends on its
// own, and a re-detection asked for meanwhile runs after it.
import { get, writable, type Readable } from 'svelte/store';
import type { Device } from '../../shared/config';
import { errorText } from '../../shared/errors';
import type { Translate } from '../../shared/i18n';
import { filterPairCode, isPairCode, manualPort } from './fields';

export type AddMethod = 'usb' | 'address' | 'discover' | 'pair';
export const ADD_METHODS: readonly AddMethod[] = ['usb', 'address', 'discover', 'pair'];

export interface DiscoveredDevice {
  ip: string;
  port: number;
  connectionId: string;
  registered: boolean;
  source?: string;
}

export interface PairingTarget {
  ip: string;
  port: number;
  connectionId: string;
}

type OpKind = 'scan' | 'sweep' | 'detect';

interface Operation {
  id: number;
  kind: OpKind;
  epoch: number;
  view: number;
  cancelled: boolean;
}

/** Errors are kept as the values the back end sent and turned into text when drawn. */
export interface AddState {
  open: boolean;
  method: AddMethod;
  alias: string;
  serial: string;
  ip: string;
  port: string;
  saveError: unknown;
  saving: boolean;

  scanState: 'idle' | 'scanning' | 'done' | 'error';
  found: DiscoveredDevice[];
  scanError: unknown;
  mdnsError: unknown;
  sweepState: 'idle' | 'running' | 'done';
  sweepError: unknown;
  joiningId: string | null;
  joinFailedId: string | null;
  joinError: unknown;
  /** Alias of the device a found item was added as; null when nothing was added. */
  joinedAlias: string | null;
  drafts: Record<string, string>;

  detectState: 'idle' | 'detecting' | 'ready' | 'none' | 'error';
  targets: PairingTarget[];
  detectError: unknown;
  pairAddress: string;
  code: string;
  autoFilled: boolean;
  fillGeneration: number;
  pairing: boolean;
  pairError: unknown;

  /** The running discovery operation's kind; null when none runs. */
  running: OpKind | null;
  cancelling: boolean;
  pendingRedetect: boolean;
  closing: boolean;
}

/** Everything a fresh opening shows; the request bookkeeping is not part of it. */
function freshForm(): Omit<AddState, 'running' | 'cancelling' | 'pendingRedetect'> {
  return {
    open: false,
    method: 'usb',
    alias: '',
    serial: '',
    ip: '',
    port: '5555',
    saveError: null,
    saving: false,
    scanState: 'idle',
    found: [],
    scanError: null,
    mdnsError: null,
    sweepState: 'idle',
    sweepError: null,
    joiningId: null,
    joinFailedId: null,
    joinError: null,
    joinedAlias: null,
    drafts: {},
    detectState: 'idle',
    targets: [],
    detectError: null,
    pairAddress: '',
    code: '',
    autoFilled: false,
    fillGeneration: 0,
    pairing: false,
    pairError: null,
    closing: false,
  };
}

/** Saving, pairing or adding a found device. */
export const isBusy = (s: AddState) => s.saving || s.pairing || s.joiningId !== null;
/** Busy, or a discovery request runs or waits. */
export const isAnyBusy = (s: AddState) => isBusy(s) || s.running !== null || s.pendingRedetect;

export const canSave = (s: AddState) => !isBusy(s) && !(s.method === 'address' && s.ip.trim() === '');
export const canPair = (s: AddState) => !isAnyBusy(s) && s.pairAddress.trim() !== '' && isPairCode(s.code);

/** The port sweep is offered once a scan found nothing, reported an mDNS error, or a sweep ran. */
export const showSweep = (s: AddState) =>
  (s.scanState === 'done' && s.found.length === 0) || (s.mdnsError !== null && s.mdnsError !== undefined) || s.sweepState !== 'idle';

/** The target list shows for several targets, or one that is not the address typed. */
export const showTargets = (s: AddState) =>
  s.targets.length > 1 || (s.targets.length === 1 && s.targets[0].connectionId !== s.pairAddress.trim());

export interface StatusLine {
  text: string;
  spinner: boolean;
}

export function scanLine(t: Translate, s: AddState): StatusLine {
  const line = (text: string, spinner = false): StatusLine => ({ text, spinner });
  if (s.cancelling || s.running === 'detect') return line(t('wireless.probeWaiting'));
  switch (s.scanState) {
    case 'idle':
      return line(t('wireless.discover.idle'));
    case 'scanning':
      return line(t('wireless.discover.scanning'), true);
    case 'error':
      return line(errorText(t, s.scanError));
    default:
      if (s.found.length > 0) return line(t('wireless.discover.count', { count: s.found.length }));
      // With an mDNS error that error has a line of its own.
      return line(s.mdnsError === null || s.mdnsError === undefined ? t('wireless.discover.empty') : '');
  }
}

export function pairLine(t: Translate, s: AddState): StatusLine {
  const line = (text: string, spinner = false): StatusLine => ({ text, spinner });
  if (s.pendingRedetect || s.running === 'scan' || s.running === 'sweep') return line(t('wireless.probeWaiting'));
  switch (s.detectState) {
    case 'detecting':
      return line(t('wireless.pair.detecting'), true);
    case 'error':
      return line(errorText(t, s.detectError));
    case 'none':
      return line(t('wireless.pair.none'));
    case 'ready':
      return line(s.targets.length === 1 ? t('wireless.pair.foundReady') : t('wireless.pair.multiple', { count: s.targets.length }));
    default:
      return line('');
  }
}

export interface AddDeviceDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Sends add_device, applies the reply and selects the new device. */
  addDevice(device: Device): Promise<void>;
  refreshDeviceStatus(): Promise<void>;
  /** How many devices are saved now (the default alias counts on from it). */
  deviceCount(): number;
  t: Translate;
  /** The dialog asks its owner to close it. */
  onclose(): void;
}

function keepDrafts(drafts: Record<string, string>, found: DiscoveredDevice[]): Record<string, string> {
  const listed = new Set(found.map((d) => d.connectionId));
  return Object.fromEntries(Object.entries(drafts).filter(([cid]) => listed.has(cid)));
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function createAddDevice(deps: AddDeviceDeps) {
  const state = writable<AddState>({ ...freshForm(), running: null, cancelling: false, pendingRedetect: false });
  const st = () => get(state);
  const patch = (p: Partial<AddState>) => state.update((s) => ({ ...s, ...p }));

  let epoch = 0;
  let view = 0;
  let nextOpId = 0;
  let op: Operation | null = null;

  /** Starts a discovery operation, or refuses (closed, another runs, or busy). */
  function startOp(kind: OpKind): Operation | null {
    const s = st();
    if (!s.open || op !== null || isBusy(s)) return null;
    op = { id: ++nextOpId, kind, epoch, view, cancelled: false };
    patch({ running: kind });
    return op;
  }

  const isCurrent = (o: Operation) => op?.id === o.id && o.epoch === epoch && o.view === view;

  function endOp(o: Operation): void {
    if (op?.id !== o.id) return;
    op = null;
    patch({ running: null, cancelling: false });
    const s = st();
    if ((o.epoch !== epoch || o.view !== view) && s.open) {
      // What the dropped reply would have finished is settled, so no tab stays "running".
      const settled: Partial<AddState> = {};
      if (s.scanState === 'scanning') settled.scanState = s.found.length > 0 ? 'done' : 'idle';
      if (s.sweepState === 'running') settled.sweepState = s.found.length > 0 ? 'done' : 'idle';
      if (s.detectState === 'detecting') settled.detectState = 'idle';
      patch(settled);
    }
    const now = st();
    if (now.pendingRedetect) {
      if (now.method !== 'pair') patch({ pendingRedetect: false });
      else if (!isBusy(now)) {
        patch({ pendingRedetect: false });
        void detect();
      }
    }
  }

  /** Cancels the running operation (the back end is told; its reply still ends it). */
  function cancelRunning(): void {
    if (!op || op.cancelled) return;
    op.cancelled = true;
    patch({ cancelling: true });
    deps.invoke('cancel_wireless_scan').catch(() => {});
  }

  function open(): void {
    epoch++;
    view++;
    // A request of an earlier opening may still run; its bookkeeping stays until it ends.
    state.update((s) => ({ ...freshForm(), open: true, running: s.running, cancelling: s.cancelling, pendingRedetect: false }));
  }

  function close(): void {
    const s = st();
    if (!s.open || isBusy(s)) return;
    epoch++;
    view++;
    patch({ closing: true, pendingRedetect: false });
    cancelRunning();
    patch({ open: false });
    deps.onclose();
  }

  function setMethod(method: AddMethod): void {
    const s = st();
    if (!s.open || isBusy(s) || s.method === method) return;
    view++;
    patch({ method, pendingRedetect: false });
    cancelRunning();
    if (method === 'pair') {
      if (op === null) void detect();
      else patch({ pendingRedetect: true });
    }
  }

  // ---- USB and manual address ------------------------------------------------------------------

  async function save(): Promise<void> {
    const s = st();
    if (!s.open || !canSave(s) || (s.method !== 'usb' && s.method !== 'address')) return;
    patch({ saveError: null, saving: true });
    const usb = s.method === 'usb';
    const device: Device = {
      id: '',
      alias: s.alias.trim() || deps.t('device.defaultAlias', { count: deps.deviceCount() + 1 }),
      kind: usb ? 'usb' : 'wifi',
      serial: usb ? s.serial.trim() : '',
      ip: usb ? '' : s.ip.trim(),
      port: usb ? 0 : manualPort(s.port),
    };
    try {
      await deps.addDevice(device);
    } catch (e) {
      patch({ saving: false, saveError: e });
      return;
    }
    await deps.refreshDeviceStatus().catch(() => {});
    patch({ saving: false });
    close();
  }

  // ---- network scan ----------------------------------------------------------------------------

  async function scan(): Promise<void> {
    const o = startOp('scan');
    if (!o) return;
    patch({ scanState: 'scanning', scanError: null, mdnsError: null, found: [], joinedAlias: null });
    try {
      const reply = await deps.invoke<{ devices?: unknown; mdnsError?: unknown }>('scan_wireless');
      if (!isCurrent(o)) return;
      const found = asList<DiscoveredDevice>(reply?.devices);
      state.update((s) => ({ ...s, found, drafts: keepDrafts(s.drafts, found), mdnsError: reply?.mdnsError ?? null, scanState: 'done' }));
    } catch (e) {
      if (isCurrent(o)) patch({ scanState: 'error', scanError: e });
    } finally {
      endOp(o);
    }
  }

  async function sweep(): Promise<void> {
    const o = startOp('sweep');
    if (!o) return;
    patch({ sweepState: 'running', sweepError: null });
    try {
      const list = asList<DiscoveredDevice>(await deps.invoke('scan_wireless_ports'));
      if (!isCurrent(o)) return;
      state.update((s) => {
        const listed = new Set(s.found.map((d) => d.connectionId));
        const found = [...s.found, ...list.filter((d) => !listed.has(d.connectionId))];
        return { ...s, found, drafts: keepDrafts(s.drafts, found), sweepState: 'done' };
      });
    } catch (e) {
      if (isCurrent(o)) patch({ sweepError: e, sweepState: 'done' });
    } finally {
      endOp(o);
    }
  }

  function setDraft(connectionId: string, alias: string): void {
    state.update((s) => ({ ...s, drafts: { ...s.drafts, [connectionId]: alias } }));
  }

  async function join(item: DiscoveredDevice): Promise<void> {
    const s = st();
    if (!s.open || isAnyBusy(s)) return;
    const cid = item.connectionId;
    patch({ joiningId: cid, joinFailedId: null, joinError: null, joinedAlias: null });
    const alias = (s.drafts[cid] ?? '').trim();
    try {
      const reply = await deps.invoke<{ alias?: unknown }>('join_wireless', {
        request: alias ? { ip: item.ip, port: item.port, alias } : { ip: item.ip, port: item.port },
      });
      await deps.refreshDeviceStatus();
      state.update((x) => ({
        ...x,
        found: x.found.map((d) => (d.ip === item.ip ? { ...d, registered: true } : d)),
        joinedAlias: typeof reply?.alias === 'string' ? reply.alias : '',
      }));
    } catch (e) {
      patch({ joinFailedId: cid, joinError: e });
    } finally {
      patch({ joiningId: null });
    }
  }

  // ---- pairing ---------------------------------------------------------------------------------

  async function detect(): Promise<void> {
    const s = st();
    if (!s.open || s.method !== 'pair' || isBusy(s) || op !== null) return;
    const generation = s.fillGeneration;
    const o = startOp('detect');
    if (!o) return;
    patch({ detectState: 'detecting', detectError: null });
    try {
      const targets = asList<PairingTarget>(await deps.invoke('scan_pairing_targets'));
      if (!isCurrent(o)) return;
      state.update((x) => {
        const untouched = x.fillGeneration === generation;
        const next: AddState = { ...x, targets };
        if (targets.length === 0) {
          next.detectState = 'none';
          if (x.autoFilled && untouched) Object.assign(next, { pairAddress: '', autoFilled: false });
        } else {
          next.detectState = 'ready';
          if (targets.length === 1) {
            if (untouched && (x.pairAddress.trim() === '' || x.autoFilled)) {
              Object.assign(next, { pairAddress: targets[0].connectionId, autoFilled: true });
            }
          } else if (x.autoFilled && untouched) {
            Object.assign(next, { pairAddress: '', autoFilled: false });
          }
        }
        return next;
      });
    } catch (e) {
      if (isCurrent(o)) patch({ detectState: 'error', detectError: e });
    } finally {
      endOp(o);
    }
  }

  /** Typing in the pairing address or picking a target: the user's own value from now on. */
  function editAddress(value: string): void {
    state.update((s) => ({ ...s, pairAddress: value, autoFilled: false, fillGeneration: s.fillGeneration + 1 }));
  }

  async function pair(): Promise<void> {
    const s = st();
    if (!s.open || !canPair(s)) return;
    patch({ pairing: true, pairError: null });
    const alias = s.alias.trim();
    const request: Record<string, string> = { address: s.pairAddress.trim(), code: s.code.trim() };
    if (alias) request.alias = alias;
    try {
      await deps.invoke('pair_wireless', { request });
      await deps.refreshDeviceStatus();
    } catch (e) {
      patch({ pairing: false, pairError: e });
      return;
    }
    patch({ pairing: false });
    close();
  }

  /** Plain form fields; the code keeps at most six characters. */
  function setField(field: 'alias' | 'serial' | 'ip' | 'port' | 'code', value: string): void {
    patch({ [field]: field === 'code' ? filterPairCode(value) : value } as Partial<AddState>);
  }

  return {
    state: state as Readable<AddState>,
    open,
    close,
    setMethod,
    cancelRunning,
    save,
    scan,
    sweep,
    setDraft,
    join,
    detect,
    editAddress,
    pair,
    setField,
  };
}

export type AddDeviceModel = ReturnType<typeof createAddDevice>;
