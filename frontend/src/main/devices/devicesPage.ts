// The Devices page's own state and actions over the main window's stores: per-card issues,
// busy flags and inline errors, the bulk commands, rename and port edit, sorting, reordering,
// the controller switch, delete confirmation, density and display settings, the 30 s clock
// and the bulk-result toasts. The components only draw this and forward events.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { Device } from '../../shared/config';
import { errorText } from '../../shared/errors';
import { language, tr, type Translate } from '../../shared/i18n';
import type { DeviceSnapshot, SessionInfo } from '../../shared/ipcTypes';
import type { AppState } from '../state';
import { appsFor, paramsFor, showSessionLog } from './openers';
import { densityOf, setAllControls, toggleControl, withDensity, type ControlKey, type Density } from './displaySettings';
import { parseEditedPort } from './fields';
import { bulkToast, type ActionIssue } from './format';
import { heldOrder, sortDevices, type SortMode } from './order';
import { createReorder } from './reorder';
import { statusOf } from './rules';
import { directionKey, sortChoice, sortOptions } from './sortMenu';

export const CLOCK_TICK_MS = 30_000;

export interface CardState {
  issue: ActionIssue | null;
  busy: boolean;
  /** Rename or port-edit failure shown on the card. */
  inlineError: string;
}

const idle: CardState = { issue: null, busy: false, inlineError: '' };

export interface DevicesPageOptions {
  t?: Translate;
  /** Moves the focus to a card's handle after the page has drawn (keyboard reorder). */
  focusHandle?: (id: string) => Promise<void> | void;
  now?: () => number;
}

export function createDevicesPage(app: AppState, options: DevicesPageOptions = {}) {
  const t = options.t ?? tr;
  const now = options.now ?? Date.now;

  const cards = writable<Record<string, CardState>>({});
  const bulkBusy = writable(false);
  const renaming = writable<{ id: string; draft: string } | null>(null);
  const frozenOrder = writable<string[] | null>(null);
  const portEdit = writable<{ id: string; draft: string } | null>(null);
  const deleteTarget = writable<string | null>(null);
  const deleting = writable(false);
  const sortError = writable('');
  const announcement = writable('');
  const addOpen = writable(false);
  const displaySettingsOpen = writable(false);
  const clock = writable(now());

  // Set when the current rename or port edit was cancelled by Escape; read when the input is left.
  let renameCancelled = false;
  let portCancelled = false;

  const card = (id: string): CardState => get(cards)[id] ?? idle;
  const setCard = (id: string, patch: Partial<CardState>) => cards.update((all) => ({ ...all, [id]: { ...(all[id] ?? idle), ...patch } }));
  const device = (id: string): Device | undefined => get(app.devicesStore).find((d) => d.id === id);

  let lastAnnounced = '';
  /** A polite announcement; the same text twice in a row still reads out. */
  function announce(text: string): void {
    const next = text === lastAnnounced ? text + '\u200b' : text;
    lastAnnounced = next;
    announcement.set(next);
  }

  const reorder = createReorder({
    t,
    shownOrder: () => get(displayOrder).map((d) => d.id),
    aliasOf: (id) => device(id)?.alias ?? id,
    mayStart: () => get(app.devicesStore).length >= 2 && get(renaming) === null,
    save: async (orderedIds) => {
      app.acceptDeviceSnapshot(await app.backend.invoke<DeviceSnapshot>('reorder_devices', { orderedIds }));
    },
    announce,
    focusHandle: (id) => options.focusHandle?.(id),
  });

  /** The cards in the order shown. */
  const displayOrder: Readable<Device[]> = derived(
    [app.devicesStore, app.statusesStore, app.deviceListStore, language, frozenOrder, reorder.state],
    ([devices, statuses, list, lang, frozen, reorderState]) => {
      let ids = sortDevices(devices, statuses, list, lang).map((d) => d.id);
      if (frozen) ids = heldOrder(frozen, ids);
      const override = reorder.orderOverride(reorderState);
      if (override) ids = heldOrder(override, ids);
      const byId = new Map(devices.map((d) => [d.id, d]));
      return ids.map((id) => byId.get(id)!);
    },
  );

  // ---- connections ----------------------------------------------------------------------------

  async function connect(id: string): Promise<void> {
    setCard(id, { issue: null, busy: true });
    app.connectWarning.set(null);
    try {
      await app.connectDevice(id);
    } catch (e) {
      setCard(id, { issue: { kind: 'connect', error: e } });
    } finally {
      setCard(id, { busy: false });
    }
  }

  async function disconnect(id: string): Promise<void> {
    setCard(id, { issue: null, busy: true });
    try {
      app.sessionsStore.set(await app.backend.invoke<SessionInfo[]>('disconnect_device', { deviceId: id }));
    } catch (e) {
      setCard(id, { issue: { kind: 'disconnect', error: e } });
    } finally {
      setCard(id, { busy: false });
    }
  }

  function clearAllCardNotes(): void {
    cards.update((all) => Object.fromEntries(Object.entries(all).map(([id, c]) => [id, { ...c, issue: null, inlineError: '' }])));
  }

  // The connect reply's own warning is part of the connect-all summary; it is not toasted on
  // its own while a connect all runs.
  let connectAllRunning = false;

  async function connectAll(): Promise<void> {
    if (get(bulkBusy)) return;
    bulkBusy.set(true);
    clearAllCardNotes();
    app.connectWarning.set(null);
    connectAllRunning = true;
    try {
      const result = await app.connectAll();
      app.connectWarning.set({ kind: 'connectAll', result });
    } catch (e) {
      app.connectWarning.set({ kind: 'error', labelKey: 'device.connectAllFailed', error: e });
    } finally {
      connectAllRunning = false;
      bulkBusy.set(false);
    }
  }

  const runningCount = (sessions: SessionInfo[] | null | undefined) => (Array.isArray(sessions) ? sessions : []).filter((s) => s?.running === true).length;

  async function disconnectAll(): Promise<void> {
    if (get(bulkBusy)) return;
    bulkBusy.set(true);
    clearAllCardNotes();
    app.connectWarning.set(null);
    try {
      const before = runningCount(get(app.sessionsStore));
      const sessions = await app.backend.invoke<SessionInfo[]>('disconnect_all');
      app.sessionsStore.set(sessions);
      app.connectWarning.set({ kind: 'disconnectAll', before, after: runningCount(sessions) });
    } catch (e) {
      app.connectWarning.set({ kind: 'error', labelKey: 'device.disconnectAllFailed', error: e });
    } finally {
      bulkBusy.set(false);
    }
  }

  /** Connect all is offered while some device is idle. */
  const anyIdle = derived([app.devicesStore, app.statusesStore], ([devices, statuses]) => devices.some((d) => statusOf(statuses, d.id) === 'idle'));
  const anyRunning = derived(app.sessionsStore, (sessions) => runningCount(sessions) > 0);

  // ---- rename and port edit -------------------------------------------------------------------

  function beginRename(id: string): void {
    const d = device(id);
    if (!d || densityOf(get(app.configStore)) !== 'detailed' || get(renaming)) return;
    frozenOrder.set(get(displayOrder).map((x) => x.id));
    renameCancelled = false;
    setCard(id, { inlineError: '' });
    renaming.set({ id, draft: d.alias });
  }

  function setRenameDraft(draft: string): void {
    renaming.update((r) => (r ? { ...r, draft } : r));
  }

  /** Escape: the input is left without saving. */
  function cancelRename(): void {
    renameCancelled = true;
  }

  /** The rename input was left (Enter leaves it too). */
  async function finishRename(): Promise<void> {
    const r = get(renaming);
    if (!r) return;
    renaming.set(null);
    try {
      const d = device(r.id);
      const alias = r.draft.trim();
      if (renameCancelled || !d || alias === d.alias) return;
      if (alias === '') {
        setCard(r.id, { inlineError: t('device.aliasEmpty') });
        return;
      }
      try {
        app.applyConfigReply(await app.backend.invoke('rename_device', { id: r.id, alias }));
      } catch (e) {
        setCard(r.id, { inlineError: errorText(t, e) });
      }
    } finally {
      frozenOrder.set(null);
    }
  }

  /** Port edit is offered for offline wifi devices in the detailed density. */
  function portEditable(d: Device): boolean {
    return d.kind === 'wifi' && statusOf(get(app.statusesStore), d.id) === 'offline' && densityOf(get(app.configStore)) === 'detailed';
  }

  function beginPortEdit(id: string): void {
    const d = device(id);
    if (!d || !portEditable(d) || get(portEdit)) return;
    portCancelled = false;
    setCard(id, { inlineError: '' });
    portEdit.set({ id, draft: String(d.port) });
  }

  function setPortDraft(draft: string): void {
    portEdit.update((p) => (p ? { ...p, draft } : p));
  }

  function cancelPortEdit(): void {
    portCancelled = true;
  }

  async function finishPortEdit(): Promise<void> {
    const p = get(portEdit);
    if (!p) return;
    portEdit.set(null);
    const d = device(p.id);
    if (portCancelled || !d || p.draft.trim() === String(d.port)) return;
    const port = parseEditedPort(p.draft);
    if (port === null) {
      setCard(p.id, { inlineError: t('wireless.editPort.invalid') });
      return;
    }
    if (port === d.port) return;
    try {
      app.applyConfigReply(await app.backend.invoke('set_wifi_port', { id: p.id, port }));
    } catch (e) {
      setCard(p.id, { inlineError: errorText(t, e) });
    }
  }

  // ---- sorting --------------------------------------------------------------------------------

  const reorderRunning = () => {
    const st = get(reorder.state);
    return st.session !== null || st.saving;
  };

  async function chooseSort(mode: SortMode): Promise<void> {
    if (reorderRunning()) return;
    const list = get(app.deviceListStore);
    const choice = sortChoice(list, mode);
    if (!choice) return;
    try {
      app.acceptDeviceSnapshot(await app.backend.invoke<DeviceSnapshot>(choice.command, choice.args));
      sortError.set('');
      if (choice.command === 'set_device_sort_direction') {
        const option = sortOptions(list).find((o) => o.mode === mode)!;
        announce(t('device.sort.directionChanged', { mode: t(option.labelKey), direction: t(directionKey(choice.args.direction)) }));
      }
    } catch (e) {
      sortError.set(t('device.sort.failed') + t('common.detailSeparator') + errorText(t, e));
    }
  }

  // ---- card actions ---------------------------------------------------------------------------

  function toggleSelect(id: string): void {
    app.selectedDeviceId.update((cur) => (cur === id ? null : id));
  }

  async function toggleController(id: string): Promise<void> {
    try {
      app.controllerStore.set(await app.backend.invoke('controller_toggle_device', { deviceId: id }));
    } catch (e) {
      app.showToast('error', errorText(t, e));
    }
  }

  /** A connect-failure chip: the device's latest session output on the settings page. */
  function openIssueLog(id: string): void {
    let latest: SessionInfo | null = null;
    for (const s of get(app.sessionsStore)) {
      if (s?.deviceId !== id) continue;
      if (!latest || Number(s.startedAt ?? 0) > Number(latest.startedAt ?? 0)) latest = s;
    }
    app.currentPage.set('settings');
    showSessionLog.run(latest && typeof latest.id === 'string' ? latest.id : null);
  }

  const openApps = (id: string) => appsFor.set(id);
  const openParams = (id: string) => paramsFor.set(id);

  // ---- delete ---------------------------------------------------------------------------------

  function askDelete(id: string): void {
    if (!get(deleting)) deleteTarget.set(id);
  }

  function cancelDelete(): void {
    if (!get(deleting)) deleteTarget.set(null);
  }

  async function confirmDelete(): Promise<void> {
    const id = get(deleteTarget);
    if (id === null || get(deleting)) return;
    deleting.set(true);
    setCard(id, { issue: null });
    try {
      await app.deleteDevice(id);
    } catch (e) {
      setCard(id, { issue: { kind: 'delete', error: e } });
    } finally {
      deleteTarget.set(null);
      deleting.set(false);
    }
  }

  // ---- density and display settings -----------------------------------------------------------

  /** Density and display settings wait while the shown order or an input is held. */
  const editsHeld = derived([reorder.state, renaming, portEdit], ([r, rn, pe]) => r.session !== null || r.saving || rn !== null || pe !== null);

  function setDensity(density: Density): void {
    if (get(editsHeld)) return;
    app.updateConfig((cfg) => withDensity(cfg, density));
  }

  const toggleDisplayControl = (key: ControlKey) => app.updateConfig((cfg) => toggleControl(cfg, key));
  const setAllDisplayControls = (shown: boolean) => app.updateConfig((cfg) => setAllControls(cfg, shown));

  // ---- life -----------------------------------------------------------------------------------

  /** Starts the clock, the bulk-result toasts and the reorder's watch on the device set; returns the stop. */
  function start(): () => void {
    const timer = setInterval(() => clock.set(now()), CLOCK_TICK_MS);
    let shown: unknown = get(app.connectWarning);
    const stopToasts = app.connectWarning.subscribe((value) => {
      if (value === shown) return;
      shown = value;
      if (value?.kind === 'warning' && connectAllRunning) return;
      const toast = bulkToast(t, value);
      if (toast) app.showToast(toast.kind, toast.text, toast.duration);
    });
    const stopWatch = app.devicesStore.subscribe((devices) => reorder.devicesChanged(devices.map((d) => d.id)));
    return () => {
      clearInterval(timer);
      stopToasts();
      stopWatch();
    };
  }

  return {
    t,
    // state
    cards,
    bulkBusy,
    renaming,
    portEdit,
    deleteTarget,
    deleting,
    sortError,
    announcement,
    addOpen,
    displaySettingsOpen,
    clock,
    displayOrder,
    anyIdle,
    anyRunning,
    editsHeld,
    reorder,
    // actions
    card,
    connect,
    disconnect,
    connectAll,
    disconnectAll,
    beginRename,
    setRenameDraft,
    cancelRename,
    finishRename,
    portEditable,
    beginPortEdit,
    setPortDraft,
    cancelPortEdit,
    finishPortEdit,
    chooseSort,
    toggleSelect,
    toggleController,
    openIssueLog,
    openApps,
    openParams,
    askDelete,
    cancelDelete,
    confirmDelete,
    setDensity,
    toggleDisplayControl,
    setAllDisplayControls,
    announce,
    start,
  };
}

export type DevicesPageModel = ReturnType<typeof createDevicesPage>;
