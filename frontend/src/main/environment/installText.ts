// What the install progress panel says and offers, from one snapshot of the install stores.
// Every function is pure: the panel passes the translator and, for the running attempt, the
// page clock.
import type { Translate } from '../../shared/i18n';
import { errorText } from '../../shared/errors';
import type { ChannelView, InstallOutcome } from './install';

export interface InstallSnapshot {
  installing: boolean;
  installPhase: string;
  needsConfirmation: boolean;
  installAsset: string | null;
  installDone: number | null;
  installTotal: number | null;
  installVersion: string | null;
  replaceStoppingAdb: boolean | null;
  installPercent: number;
  installChannel: ChannelView | null;
  attemptIndex: number;
  attemptTotal: number;
  attemptChannel: ChannelView | null;
  attemptStartedAt: number;
  installError: unknown;
  installNote: unknown;
  lastInstallOutcome: InstallOutcome | null;
}

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** "512 B", "1.5 KB", "3.0 GB": divided by 1024 while a larger unit remains. */
export function formatSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

/** The channel's name on screen; an absent view has none (""). */
export function channelName(t: Translate, view: ChannelView | null | undefined): string {
  if (!view) return '';
  return view.kind === 'official' ? t('channel.official') : t('channel.proxy', { url: view.url });
}

const attemptRunning = (s: InstallSnapshot) => s.attemptIndex > 0;

export function phaseText(t: Translate, s: InstallSnapshot): string {
  if (s.needsConfirmation) return t('install.phase.needsConfirmation');
  if (!s.installPhase) return '';
  if (attemptRunning(s) && s.installAsset === null) return '';
  const asset = s.installAsset ?? '';
  switch (s.installPhase) {
    case 'download':
      if (s.installAsset === null) return '';
      if (s.installDone === null) return t('install.phase.preparing', { asset });
      if (s.installTotal !== null && s.installTotal > 0)
        return t('install.phase.downloadingTotal', { asset, done: formatSize(s.installDone), total: formatSize(s.installTotal) });
      return t('install.phase.downloading', { asset, done: formatSize(s.installDone) });
    case 'verify':
      return t('install.phase.verifying', { asset });
    case 'extract':
      if (s.installDone === null) return t('install.phase.extracting', { asset });
      if (s.installTotal !== null && s.installTotal > 0)
        return t('install.phase.extractingTotal', { asset, done: s.installDone, total: s.installTotal });
      return t('install.phase.extractingDone', { asset, done: s.installDone });
    case 'replace':
      return t(s.replaceStoppingAdb === true ? 'install.phase.replacingWithAdb' : 'install.phase.replacing');
    case 'done':
      return s.installVersion ? t('install.phase.done', { version: s.installVersion }) : t('install.phase.replacing');
    default:
      return '';
  }
}

/** Whole seconds since the attempt began, never negative. */
export function attemptSeconds(startedAt: number, nowMs: number): number {
  return Math.max(0, Math.floor((nowMs - startedAt) / 1000));
}

export function channelLine(t: Translate, s: InstallSnapshot, nowMs: number): string {
  if (s.installError !== null && s.installError !== undefined) return '';
  if (s.installing) {
    if (s.installChannel) return t('install.channelLine', { channel: channelName(t, s.installChannel) });
    if (attemptRunning(s))
      return t('install.attempt', {
        index: s.attemptIndex,
        total: s.attemptTotal,
        channel: channelName(t, s.attemptChannel),
        seconds: attemptSeconds(s.attemptStartedAt, nowMs),
      });
    return t('install.preparing');
  }
  if (s.lastInstallOutcome) {
    const verdict = t(s.lastInstallOutcome.verified ? 'install.verdict.verified' : 'install.verdict.unverified');
    return t('install.channelLineVerdict', { channel: channelName(t, s.lastInstallOutcome.channelView), verdict });
  }
  if (s.installNote !== null && s.installNote !== undefined) return errorText(t, s.installNote);
  return '';
}

/** The line counts seconds only while an attempt is announced and no channel serves yet. */
export function attemptClockRuns(s: InstallSnapshot): boolean {
  return s.installing && !s.installChannel && attemptRunning(s) && (s.installError === null || s.installError === undefined);
}

export function showsPanel(t: Translate, s: InstallSnapshot, nowMs: number): boolean {
  const failed = s.installError !== null && s.installError !== undefined;
  return s.installing || (phaseText(t, s) !== '' && !failed) || channelLine(t, s, nowMs) !== '';
}

/** Switching needs another channel to go to: the official one plus at least one proxy. */
export function offersSwitch(s: InstallSnapshot, proxyCount: number): boolean {
  return s.installing && s.installPhase === 'download' && proxyCount + 1 > 1;
}

export function offersCancel(s: InstallSnapshot): boolean {
  return s.installing && (s.installPhase === 'download' || s.installPhase === 'verify');
}
