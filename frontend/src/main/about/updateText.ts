// What the update view says and offers for one state: icon, title and description, the
// versions row, the progress block and the action button. Pure; the view passes the translator.
import { counted, type Translate } from '../../shared/i18n';
import { channelName } from '../environment/installText';
import type { Failure, UpdateKind, UpdateState } from './updateView';

/** Shown for a version that is not known. */
export const NO_VERSION = '—';

export type UpdateIcon = 'checking' | 'ok' | 'accent' | 'warning';

const ICONS: Record<UpdateKind, UpdateIcon> = {
  checking: 'checking',
  upToDate: 'ok',
  installedNewer: 'ok',
  ready: 'ok',
  available: 'accent',
  downloading: 'accent',
  failed: 'warning',
};

export const updateIcon = (s: UpdateState): UpdateIcon => ICONS[s.kind];

const failureKey = (f: Failure | null) => `about.failure.${f ?? 'check'}`;

export function updateTitle(t: Translate, s: UpdateState): string {
  switch (s.kind) {
    case 'checking':
      return t('about.update.checkingTitle');
    case 'upToDate':
      return t('about.update.upToDateTitle');
    case 'installedNewer':
      return t('about.update.installedNewerTitle');
    case 'available':
      return t('about.update.availableTitle', { version: s.latest });
    case 'downloading':
      return t('about.update.downloadingTitle', { version: s.latest });
    case 'ready':
      return t('about.update.readyTitle');
    case 'failed':
      return t(`${failureKey(s.failure)}.title`);
  }
}

export function updateDesc(t: Translate, s: UpdateState): string {
  switch (s.kind) {
    case 'checking':
      return t('about.update.checkingDesc');
    case 'upToDate':
      return t('about.update.upToDateDesc', { version: s.current });
    case 'installedNewer':
      return t('about.update.installedNewerDesc', { current: s.current, latest: s.latest });
    case 'available':
      return t('about.update.availableDesc');
    case 'downloading':
      return t('about.update.downloadingDesc');
    case 'ready':
      return t('about.update.readyDesc');
    case 'failed':
      return t(`${failureKey(s.failure)}.desc`);
  }
}

export interface VersionsRow {
  current: string;
  latestLabel: string;
  latest: string;
  /** Hidden but keeping its room, so a failure does not make the view jump. */
  hidden: boolean;
}

export function versionsRow(t: Translate, s: UpdateState, appVersion: string): VersionsRow {
  return {
    current: t('about.update.current', { version: s.current || appVersion || NO_VERSION }),
    latestLabel: t('about.update.latest'),
    latest: s.kind === 'checking' ? t('about.update.latestPending') : s.latest || NO_VERSION,
    hidden: s.kind === 'failed',
  };
}

export interface ProgressView {
  label: string;
  percent: number;
  channelLine: string;
  offersSwitch: boolean;
}

/** The progress block, only while downloading; switching needs another channel (a proxy besides the official one). */
export function progressView(t: Translate, s: UpdateState, proxyCount: number): ProgressView | null {
  if (s.kind !== 'downloading') return null;
  const verifying = s.phase === 'verify';
  return {
    label: t(verifying ? 'about.update.verifying' : 'about.update.downloading'),
    percent: verifying ? 100 : Math.round(s.percent),
    channelLine: t('about.update.channel', { channel: s.channel ? channelName(t, s.channel) : t('about.update.channelConnecting') }),
    offersSwitch: !verifying && proxyCount + 1 > 1,
  };
}

export type UpdateAction = 'apply' | 'restartApply' | 'cancelDownload' | 'recheck' | 'retry';

export interface ActionButton {
  action: UpdateAction;
  labelKey: string;
  primary: boolean;
  disabled: boolean;
}

const button = (action: UpdateAction, primary = false, disabled = false): ActionButton => ({
  action,
  labelKey: `about.update.${action}`,
  primary,
  disabled,
});

/** The one button of a state, or none (a "write" failure cannot be retried from here). */
export function updateAction(s: UpdateState): ActionButton | null {
  switch (s.kind) {
    case 'available':
      return button('apply', true);
    case 'ready':
      return button('restartApply', true);
    case 'downloading':
      return button('cancelDownload');
    case 'checking':
      return button('recheck', false, true);
    case 'upToDate':
    case 'installedNewer':
      return button('recheck');
    case 'failed':
      return s.failure === 'write' ? null : button('retry');
  }
}

/** Applying restarts the program, which ends the running mirroring sessions. */
export function restartHint(t: Translate, s: UpdateState, connected: number): string {
  if (s.kind !== 'ready' || connected <= 0) return '';
  return counted(t, 'about.update.restartHint', connected);
}
