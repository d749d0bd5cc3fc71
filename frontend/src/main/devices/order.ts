// The order the cards are shown in: the saved manual order, or a sort by status, name or last
// connection, every tie broken by the manual order.
import type { Device, DeviceList } from '../../shared/config';
import type { Language } from '../../shared/i18n';
import { statusOf, type LiveStatus } from './rules';

export type SortMode = 'manual' | 'status' | 'name' | 'lastConnected';
export type DirectedMode = Exclude<SortMode, 'manual'>;
export type Direction = 'asc' | 'desc';

export const SORT_MODES: readonly SortMode[] = ['manual', 'status', 'name', 'lastConnected'];

export function normalizeSortMode(v: unknown): SortMode {
  return SORT_MODES.includes(v as SortMode) ? (v as SortMode) : 'manual';
}

/** The direction a mode sorts in; each directed mode has its own default. */
export function directionOf(list: Pick<DeviceList, 'directions'> | null | undefined, mode: DirectedMode): Direction {
  const v = list?.directions?.[mode];
  if (mode === 'lastConnected') return v === 'asc' ? 'asc' : 'desc';
  return v === 'desc' ? 'desc' : 'asc';
}

/** Position in the manual order; devices it does not name follow in list order. */
export function manualRanks(devices: readonly Pick<Device, 'id'>[], manualOrder: readonly string[] | null | undefined): Map<string, number> {
  const order = Array.isArray(manualOrder) ? manualOrder : [];
  const ranks = new Map<string, number>();
  order.forEach((id, i) => {
    if (!ranks.has(id)) ranks.set(id, i);
  });
  devices.forEach((d, i) => {
    if (!ranks.has(d.id)) ranks.set(d.id, order.length + i);
  });
  return ranks;
}

const STATUS_RANK: Record<LiveStatus, number> = { connected: 0, idle: 1, unknown: 2, offline: 3 };

/** One collator per language: numeric digit runs, accents count, case does not. */
const collators = new Map<Language, Intl.Collator>();
function collator(lang: Language): Intl.Collator {
  let c = collators.get(lang);
  if (!c) {
    c = new Intl.Collator(lang === 'zh' ? 'zh' : 'en', { numeric: true, sensitivity: 'accent' });
    collators.set(lang, c);
  }
  return c;
}

export function sortDevices<D extends Device>(
  devices: readonly D[],
  statuses: Record<string, string> | null | undefined,
  list: Pick<DeviceList, 'sortMode' | 'directions' | 'manualOrder'> | null | undefined,
  lang: Language,
): D[] {
  const ranks = manualRanks(devices, list?.manualOrder);
  const rank = (d: D) => ranks.get(d.id) ?? 0;
  const byManual = (a: D, b: D) => rank(a) - rank(b);
  const mode = normalizeSortMode(list?.sortMode);
  const out = [...devices];
  if (mode === 'manual') return out.sort(byManual);
  if (mode === 'status') {
    const sign = directionOf(list, 'status') === 'desc' ? -1 : 1;
    const key = (d: D) => STATUS_RANK[statusOf(statuses, d.id)];
    return out.sort((a, b) => sign * (key(a) - key(b)) || byManual(a, b));
  }
  if (mode === 'name') {
    const sign = directionOf(list, 'name') === 'desc' ? -1 : 1;
    const c = collator(lang);
    const name = (d: D) => String(d.alias ?? '').trim();
    return out.sort((a, b) => sign * c.compare(name(a), name(b)) || byManual(a, b));
  }
  const sign = directionOf(list, 'lastConnected') === 'asc' ? 1 : -1;
  const time = (d: D) => (typeof d.lastSessionStartedAt === 'number' && Number.isFinite(d.lastSessionStartedAt) ? d.lastSessionStartedAt : null);
  return out.sort((a, b) => {
    const ta = time(a);
    const tb = time(b);
    // Never connected stays last in either direction.
    if (ta === null || tb === null) return (ta === null ? 1 : 0) - (tb === null ? 1 : 0) || byManual(a, b);
    return sign * (ta - tb) || byManual(a, b);
  });
}

/**
 * An order held still (during a rename): the ids of `frozen` still present, in that order,
 * then the devices that appeared since, in the current order.
 */
export function heldOrder(frozen: readonly string[], current: readonly string[]): string[] {
  const present = new Set(current);
  const kept = frozen.filter((id) => present.has(id));
  const seen = new Set(kept);
  return [...kept, ...current.filter((id) => !seen.has(id))];
}

/** Which devices there are, whatever their order: a reorder ends when this changes. */
export function membershipSignature(ids: readonly string[]): string {
  return [...ids].sort().join('|');
}
