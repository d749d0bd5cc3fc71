// What the app list dialog shows, as pure functions: the display order (pinned first, then by
// the sort mode), the search, the group labels, the sort menu's choices, the list area's
// state and the notice after an opening.
import type { Translate } from '../../shared/i18n';
import type { Language } from '../../shared/i18n';
import type { UserMessage } from '../../shared/errors';
import { errorText } from '../../shared/errors';
import type { AppEntry, AppSort, AppUsage, SortMode } from './records';
import type { OpenAppResult, OpenMode } from './appListState';

export interface AppRow {
  app: AppEntry;
  pinned: boolean;
  /** The group label shown before this row, if any. */
  group: 'pinned' | 'all' | null;
}

export function collatorFor(lang: Language): Intl.Collator {
  return new Intl.Collator(lang === 'en' ? 'en' : 'zh-CN', { sensitivity: 'base', numeric: true });
}

/**
 * Pinned apps first, each part ordered by the mode. Equal keys keep the fetched order, also
 * when a direction is reversed.
 */
export function displayOrder(
  apps: readonly AppEntry[],
  pinned: readonly string[],
  sort: AppSort,
  usage: Record<string, AppUsage> | undefined,
  collator: Intl.Collator,
): { app: AppEntry; pinned: boolean }[] {
  const pinSet = new Set(pinned);
  const indexed = apps.map((app, index) => ({ app, index, pinned: pinSet.has(app.package) }));
  const compare = comparatorFor(sort, usage, collator);
  const order = (part: typeof indexed) => part.sort((a, b) => compare(a.app, b.app) || a.index - b.index);
  const top = order(indexed.filter((r) => r.pinned));
  const rest = order(indexed.filter((r) => !r.pinned));
  return [...top, ...rest].map(({ app, pinned }) => ({ app, pinned }));
}

function comparatorFor(sort: AppSort, usage: Record<string, AppUsage> | undefined, collator: Intl.Collator) {
  const mode: SortMode = sort.mode;
  if (mode === 'recent') {
    const at = (a: AppEntry) => usage?.[a.package]?.lastOpenedAt ?? 0;
    return (a: AppEntry, b: AppEntry) => at(b) - at(a);
  }
  if (mode === 'name' || mode === 'package') {
    const sign = sort.directions[mode] === 'desc' ? -1 : 1;
    return (a: AppEntry, b: AppEntry) => sign * collator.compare(a[mode], b[mode]);
  }
  return () => 0;
}

/** The trimmed query, ignoring case, within the name or the package; an empty query keeps everything. */
export function matchesQuery(app: AppEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return app.name.toLowerCase().includes(q) || app.package.toLowerCase().includes(q);
}

/**
 * The rows to draw. Group labels only when the filtered list starts with a pinned app and also
 * holds an unpinned one.
 */
export function visibleRows(ordered: readonly { app: AppEntry; pinned: boolean }[], query: string): AppRow[] {
  const kept = ordered.filter((r) => matchesQuery(r.app, query));
  const labelled = kept.length > 0 && kept[0].pinned && kept.some((r) => !r.pinned);
  let allLabelled = false;
  return kept.map((r, i) => {
    let group: AppRow['group'] = null;
    if (labelled && i === 0) group = 'pinned';
    else if (labelled && !r.pinned && !allLabelled) group = 'all';
    if (group === 'all') allLabelled = true;
    return { ...r, group };
  });
}

/** Choosing the current "name" or "package" again flips its direction; any choice becomes the mode. */
export function chooseSort(current: AppSort, mode: SortMode): AppSort {
  const directions = { ...current.directions };
  if ((mode === 'name' || mode === 'package') && current.mode === mode) {
    directions[mode] = directions[mode] === 'desc' ? 'asc' : 'desc';
  }
  return { mode, directions };
}

export type ListArea =
  | { kind: 'loading' }
  | { kind: 'error'; error: unknown }
  | { kind: 'empty' }
  | { kind: 'noMatch' }
  | { kind: 'rows' };

/** What the list area shows, in this order of precedence. */
export function listArea(apps: AppEntry[] | null, loading: boolean, error: unknown, rows: number): ListArea {
  if (apps === null) {
    if (loading) return { kind: 'loading' };
    if (error !== null && error !== undefined) return { kind: 'error', error };
    return { kind: 'loading' };
  }
  if (apps.length === 0) return { kind: 'empty' };
  if (rows === 0) return { kind: 'noMatch' };
  return { kind: 'rows' };
}

export interface NoticeSpec {
  kind: 'success' | 'warning' | 'error';
  text: string;
}

/** The notice after an opening: the back end's notice as a warning, else what was opened where. */
export function openFeedback(t: Translate, reply: OpenAppResult | null | undefined, mode: OpenMode, name: string): NoticeSpec {
  const notice: UserMessage | null | undefined = reply?.notice;
  if (notice) return { kind: 'warning', text: errorText(t, notice) };
  if (mode === 'virtual') return { kind: 'success', text: t('appList.feedback.virtual', { name }) };
  if (reply?.startedWindow === true) return { kind: 'success', text: t('appList.feedback.mainStarted', { name }) };
  return { kind: 'success', text: t('appList.feedback.mainCurrent', { name }) };
}
