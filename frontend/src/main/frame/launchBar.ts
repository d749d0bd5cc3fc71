// The launch bar's logic: the command of the selected device, the messages of its invalid
// parameters, the sideways wheel scroll of the preview, the connect or disconnect button, and
// the state of its copy and connect actions.
import { writable, type Readable } from 'svelte/store';
import type { AppConfig, Device } from '../../shared/config';
import type { Translate } from '../../shared/i18n';
import { commandPreview, scrcpyCommand, type ScrcpyCommand } from '../../shared/params/compose';
import { deviceParams, errorMessage, isPlainObject, overrideRefs, validateParams } from '../../shared/params/model';
import { blockedReason, hasConnectionId, isConnectable, isConnected, type KnownStatus } from '../state/connectability';

export type CommandView =
  | { kind: 'pickDevice' }
  | { kind: 'noCommand' }
  | { kind: 'command'; command: ScrcpyCommand; line: string };

function overrideEntry(config: AppConfig | null, deviceId: string): unknown {
  return config && isPlainObject(config.overrides) ? config.overrides[deviceId] : undefined;
}

/** The command for the device's connection id and merged parameters, the same one a connect sends. */
export function launchCommand(config: AppConfig | null, device: Device | null): CommandView {
  if (!device) return { kind: 'pickDevice' };
  if (!hasConnectionId(device)) return { kind: 'noCommand' };
  const params = deviceParams(config, device.id);
  const command = scrcpyCommand(String(device.connectionId), params, validateParams(params), overrideRefs(overrideEntry(config, device.id)));
  return { kind: 'command', command, line: commandPreview(command) };
}

/** One translated message per validation error of the device's merged parameters. */
export function invalidMessages(config: AppConfig | null, deviceId: string | null, t: Translate): string[] {
  if (deviceId === null) return [];
  return Object.values(validateParams(deviceParams(config, deviceId))).map((e) => errorMessage(e, t));
}

export interface WheelLike {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
}

export interface ScrollBox {
  scrollLeft: number;
  scrollWidth: number;
  clientWidth: number;
}

const LINE_PX = 16;

/**
 * The new scroll position of the preview for a wheel turn, or null when the preview fits its
 * box (the wheel then scrolls the page as usual). The larger delta of the two axes counts.
 */
export function wheelScrollLeft(e: WheelLike, box: ScrollBox): number | null {
  const range = box.scrollWidth - box.clientWidth;
  if (range <= 1) return null;
  const delta = Math.abs(e.deltaX) >= Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  const factor = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? box.clientWidth : 1;
  return Math.max(0, Math.min(range, box.scrollLeft + delta * factor));
}

export interface EntryButton {
  enabled: boolean;
  /** What pressing it does. */
  action: 'connect' | 'disconnect' | null;
  labelKey: string;
  labelParams?: Record<string, unknown>;
  tipKey: string;
}

/** The connect or disconnect button for the selected device (null: none selected). */
export function entryButton(device: Device | null, status: KnownStatus, busy: boolean): EntryButton {
  if (!device) return { enabled: false, action: null, labelKey: 'launchbar.entryLabel.none', tipKey: 'launchbar.entryTitle.noDevice' };
  const connected = isConnected(status);
  const connectable = isConnectable(device, status);
  const labelKey = connected ? 'launchbar.entryLabel.disconnect' : 'launchbar.entryLabel.connect';
  const labelParams = { alias: device.alias };
  const action = connected ? 'disconnect' : 'connect';
  let tipKey: string;
  if (busy) tipKey = 'launchbar.entryTitle.busy';
  else if (connected) tipKey = 'launchbar.entryTitle.disconnect';
  else if (connectable) tipKey = 'launchbar.entryTitle.connect';
  else tipKey = blockedReason(device, status) ?? 'launchbar.entryTitle.blocked';
  return { enabled: !busy && (connected || connectable), action, labelKey, labelParams, tipKey };
}

export interface LaunchDeps {
  connectDevice(deviceId: string): Promise<unknown>;
  /** Sends disconnect_device and puts the reply into the sessions. */
  disconnectDevice(deviceId: string): Promise<unknown>;
  copy(text: string): Promise<void>;
}

export interface LaunchTiming {
  copiedMs: number;
}

export interface ActionError {
  kind: 'connect' | 'disconnect';
  error: unknown;
}

/** The launch bar's own state: its action running, the last action and copy failures, the copied mark. */
export function createLaunchBarState(deps: LaunchDeps, timing: LaunchTiming = { copiedMs: 1400 }) {
  const busy = writable(false);
  const actionError = writable<ActionError | null>(null);
  const copyError = writable<{ error: unknown } | null>(null);
  const copied = writable(false);
  let running = false;
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;

  /** Disconnects a connected device, else connects it; one action at a time. */
  async function press(deviceId: string, action: 'connect' | 'disconnect'): Promise<void> {
    if (running) return;
    running = true;
    busy.set(true);
    actionError.set(null);
    try {
      if (action === 'disconnect') await deps.disconnectDevice(deviceId);
      else await deps.connectDevice(deviceId);
    } catch (error) {
      actionError.set({ kind: action, error });
    } finally {
      running = false;
      busy.set(false);
    }
  }

  async function copy(text: string): Promise<void> {
    copyError.set(null);
    try {
      await deps.copy(text);
    } catch (error) {
      if (copiedTimer !== null) clearTimeout(copiedTimer);
      copiedTimer = null;
      copied.set(false);
      copyError.set({ error });
      return;
    }
    if (copiedTimer !== null) clearTimeout(copiedTimer);
    copied.set(true);
    copiedTimer = setTimeout(() => {
      copiedTimer = null;
      copied.set(false);
    }, timing.copiedMs);
  }

  /** Stops the copied mark's timer (the bar goes away). */
  function dispose(): void {
    if (copiedTimer !== null) clearTimeout(copiedTimer);
    copiedTimer = null;
  }

  return {
    busy: busy as Readable<boolean>,
    actionError: actionError as Readable<ActionError | null>,
    copyError: copyError as Readable<{ error: unknown } | null>,
    copied: copied as Readable<boolean>,
    press,
    copy,
    dispose,
  };
}
