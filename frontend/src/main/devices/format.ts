// Texts of the Devices page built from state: relative times, the probe status line, the
// bulk-result toasts and the issue chips. Every function takes the translation function, so
// the texts follow the language and tests run without a page.
import type { Translate } from '../../shared/i18n';
import { errorText } from '../../shared/errors';
import type { ConnectResult } from '../../shared/ipcTypes';
import type { ConnectWarning, ProbeState } from '../state';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MONTH = 30 * DAY;

/** How long ago `then` was, rounded down; a time in the future reads as just now. */
export function relativeTime(t: Translate, then: number, now: number): string {
  const age = Math.max(0, now - then);
  const pick = (unit: number, one: string, many: string) => {
    const n = Math.floor(age / unit);
    // The hour and day texts name their number {count}, the others {n}: give both.
    return t(n === 1 ? one : many, { n, count: n });
  };
  if (age < MINUTE) return t('device.relative.justNow');
  if (age < HOUR) return pick(MINUTE, 'device.relative.minute', 'device.relative.minutes');
  if (age < DAY) return pick(HOUR, 'device.relative.hour', 'device.relative.hours');
  if (age < MONTH) return pick(DAY, 'device.relative.day', 'device.relative.days');
  return pick(MONTH, 'device.relative.month', 'device.relative.months');
}

/** The toolbar's status line; null when the last probe succeeded. */
export function statusLine(t: Translate, probe: ProbeState): { text: string; tooltip: string } | null {
  if (probe.probed) return probe.stale ? { text: t('device.statusStale'), tooltip: '' } : null;
  const hasError = probe.error !== null && probe.error !== undefined;
  const reason = hasError ? errorText(t, probe.error) : '';
  return { text: t('device.statusUnavailable', { reason: reason || t('device.statusChecking') }), tooltip: reason };
}

/** Summary of a connect-all reply: successes, failures with their reasons, the reply's warning. */
export function connectSummary(t: Translate, result: ConnectResult): string {
  const parts: string[] = [];
  const outcomes = Array.isArray(result.outcomes) ? result.outcomes : [];
  if (outcomes.length > 0) parts.push(t('device.connectSummary.success', { count: outcomes.filter((o) => o.ok === true).length }));
  const failed = outcomes.filter((o) => o.ok !== true);
  if (failed.length > 0) {
    const details = failed
      .map((o) => {
        const reason = o.error === undefined || o.error === null ? '' : errorText(t, o.error);
        return t('device.connectSummary.item', { alias: o.alias || o.deviceId, reason: reason || t('device.unknownReason') });
      })
      .join(t('common.listSeparator'));
    parts.push(t('device.connectSummary.failed', { count: failed.length, details }));
  }
  if (result.warning) {
    const w = errorText(t, result.warning);
    if (w) parts.push(w);
  }
  return parts.length > 0 ? parts.join(' · ') : t('device.connectSummary.none');
}

export interface BulkToast {
  kind: 'error' | 'info';
  text: string;
  duration: number;
}

export const BULK_ERROR_MS = 6000;
export const BULK_INFO_MS = 4200;

/** The toast of a bulk result; null for no result. */
export function bulkToast(t: Translate, value: ConnectWarning): BulkToast | null {
  if (!value) return null;
  const info = (text: string): BulkToast => ({ kind: 'info', text, duration: BULK_INFO_MS });
  switch (value.kind) {
    case 'warning':
      return info(errorText(t, value.warning));
    case 'connectAll':
      return info(connectSummary(t, value.result as ConnectResult));
    case 'disconnectAll': {
      const before = Number(value.before) || 0;
      const after = Number(value.after) || 0;
      return info(before === 0 ? t('device.disconnectSummary.none') : t('device.disconnectSummary.done', { count: before - after }));
    }
    case 'error':
      return { kind: 'error', text: t(String(value.labelKey), { reason: errorText(t, value.error) }), duration: BULK_ERROR_MS };
    default:
      return null;
  }
}

export interface Chip {
  label: string;
  detail: string;
  hint: string;
  tone: 'danger' | 'warn';
  /** Connect failures open the device's latest session output. */
  opensLog: boolean;
}

export type ActionIssue = { kind: 'connect' | 'disconnect' | 'delete'; error: unknown };

const ISSUE_LABELS: Record<ActionIssue['kind'], string> = {
  connect: 'device.issue.connectFailed',
  disconnect: 'device.issue.disconnectFailed',
  delete: 'device.issue.deleteFailed',
};

/** The chips of a card: its action issue first, then its notice. */
export function issueChips(t: Translate, issue: ActionIssue | null | undefined, notice: unknown): Chip[] {
  const chips: Chip[] = [];
  if (issue) {
    const opensLog = issue.kind === 'connect';
    chips.push({
      label: t(ISSUE_LABELS[issue.kind]),
      detail: errorText(t, issue.error),
      hint: opensLog ? t('device.issue.viewLogHint') : '',
      tone: 'danger',
      opensLog,
    });
  }
  if (notice !== undefined && notice !== null) {
    chips.push({ label: t('device.issue.notice'), detail: errorText(t, notice), hint: '', tone: 'warn', opensLog: false });
  }
  return chips;
}

/** Detail and hint on two lines, or whichever exists. */
export function chipTooltip(chip: Chip): string {
  return [chip.detail, chip.hint].filter((s) => s !== '').join('\n');
}

/** Label, then "：" and the detail, then "，" and the hint: full-width in both languages. */
export function chipAriaLabel(chip: Chip): string {
  let s = chip.label;
  if (chip.detail) s += '：' + chip.detail;
  if (chip.hint) s += '，' + chip.hint;
  return s;
}
