// What one device card shows, computed from the device, its live status and the page's
// state: the texts, tooltips and enabled states of its parts. The card component draws this.
import type { Device } from '../../shared/config';
import type { Translate } from '../../shared/i18n';
import type { CardState } from './devicesPage';
import type { PageControls } from './displaySettings';
import { issueChips, relativeTime, type Chip } from './format';
import {
  appListBlockedReason,
  canConnect,
  connectHint,
  controllerTipKey,
  hasConnectionId,
  offlineNoteKey,
  statusLabelKey,
  type ControllerEntry,
  type LiveStatus,
} from './rules';

export interface CardInput {
  device: Device;
  status: LiveStatus;
  card: CardState;
  notice: unknown;
  controller: ControllerEntry;
  envReady: boolean;
  overridesActive: boolean;
  controls: PageControls;
  now: number;
}

export interface CardView {
  statusLabel: string;
  kindTag: 'USB' | 'WiFi';
  connectionText: string;
  hasConnectionId: boolean;
  offlineNote: string;
  /** "Last connected …" for a device not connected now that has a start time; '' otherwise. */
  lastConnected: string;
  chips: Chip[];
  connect: { action: 'connect' | 'disconnect'; label: string; tip: string; disabled: boolean; busy: boolean };
  appList: { shown: boolean; disabled: boolean; tip: string };
  params: { shown: boolean; on: boolean; tip: string };
  controller: { shown: boolean; pressed: boolean; disabled: boolean; tip: string };
  remove: { shown: boolean; tip: string };
}

export function cardView(t: Translate, x: CardInput): CardView {
  const { device, status, card } = x;
  const connected = status === 'connected';
  const started = device.lastSessionStartedAt;
  const appsBlocked = appListBlockedReason(device, status, x.envReady);
  return {
    statusLabel: t(statusLabelKey(status)),
    kindTag: device.kind === 'wifi' ? 'WiFi' : 'USB',
    connectionText: hasConnectionId(device) ? String(device.connectionId) : t('device.connectionPending'),
    hasConnectionId: hasConnectionId(device),
    offlineNote: offlineNoteKey(device, status) ? t(offlineNoteKey(device, status)) : '',
    lastConnected:
      !connected && typeof started === 'number' && Number.isFinite(started) ? t('device.lastConnectedAt', { time: relativeTime(t, started, x.now) }) : '',
    chips: issueChips(t, card.issue, x.notice),
    connect: connected
      ? { action: 'disconnect', label: t(card.busy ? 'device.disconnecting' : 'device.disconnect'), tip: t(connectHint(device, status)), disabled: card.busy, busy: card.busy }
      : {
          action: 'connect',
          label: t(card.busy ? 'device.connecting' : 'device.connect'),
          tip: t(connectHint(device, status)),
          disabled: card.busy || !canConnect(device, status),
          busy: card.busy,
        },
    appList: { shown: x.controls.appList, disabled: appsBlocked !== '', tip: t(appsBlocked || 'device.appListTip') },
    params: { shown: x.controls.params, on: x.overridesActive, tip: t(x.overridesActive ? 'device.overrideActive' : 'device.paramsTip') },
    controller: {
      shown: x.controls.controller,
      pressed: x.controller.enabled,
      disabled: !x.controller.available,
      tip: t(controllerTipKey(x.controller)),
    },
    remove: { shown: x.controls.delete, tip: t('device.deleteTip') },
  };
}
