// What the top bar's pills say: the device counts, and the environment's state from the last
// environment and compatibility checks.
import { counted, type Translate } from '../../shared/i18n';
import type { DeviceCounts } from '../state';
import { passwordIsSet } from '../access/password';

/** "3 devices · 2 online · 1 connected". */
export function devicePillText(t: Translate, counts: DeviceCounts): string {
  return [counted(t, 'topbar.device', counts.total), t('topbar.online', { count: counts.online }), t('topbar.connected', { count: counts.connected })].join(' · ');
}

export interface EnvPill {
  labelKey: string;
  tipKey: string;
  tone: 'neutral' | 'ok' | 'warn';
}

function field(v: unknown, key: string): unknown {
  return typeof v === 'object' && v !== null ? (v as Record<string, unknown>)[key] : undefined;
}

/** Checking until the environment was read; ready and best-fit, ready but another version, or not ready. */
export function envPill(envStatus: unknown, compatStatus: unknown): EnvPill {
  if (envStatus === null || envStatus === undefined) return { labelKey: 'topbar.envChecking', tipKey: 'topbar.envTip', tone: 'neutral' };
  if (field(envStatus, 'ready') === true) {
    if (field(compatStatus, 'status') === 'ok') return { labelKey: 'topbar.envReady', tipKey: 'topbar.envTip', tone: 'ok' };
    return { labelKey: 'topbar.envMismatch', tipKey: 'topbar.envMismatchTip', tone: 'warn' };
  }
  return { labelKey: 'topbar.envNotReady', tipKey: 'topbar.envNotReadyTip', tone: 'warn' };
}

/** An access password is set (the lock button is offered only then): the access lock's own rule. */
export function passwordSet(config: { access?: { passwordHash?: unknown; salt?: unknown } } | null | undefined): boolean {
  return passwordIsSet(config?.access);
}
