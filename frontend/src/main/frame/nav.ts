// The sidebar's navigation entries in their order, the title of a page and which pages show
// the launch bar.
import type { PageKey } from '../state';

export type NavKey = PageKey | 'about';

export interface NavEntry {
  key: NavKey;
  labelKey: string;
  /** A page entry shows its page; the dialog entry opens the About dialog. */
  kind: 'page' | 'dialog';
  /** A separator is drawn before this entry. */
  separatorBefore?: boolean;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { key: 'devices', labelKey: 'nav.devices', kind: 'page' },
  { key: 'source', labelKey: 'nav.source', kind: 'page' },
  { key: 'video', labelKey: 'nav.video', kind: 'page' },
  { key: 'audio', labelKey: 'nav.audio', kind: 'page' },
  { key: 'control', labelKey: 'nav.control', kind: 'page' },
  { key: 'record', labelKey: 'nav.record', kind: 'page' },
  { key: 'window', labelKey: 'nav.window', kind: 'page' },
  { key: 'advanced', labelKey: 'nav.advanced', kind: 'page' },
  { key: 'environment', labelKey: 'nav.environment', kind: 'page', separatorBefore: true },
  { key: 'settings', labelKey: 'nav.settings', kind: 'page' },
  { key: 'about', labelKey: 'nav.about', kind: 'dialog' },
];

/** Every page, in sidebar order: each gets its own section, created at start and kept alive. */
export const PAGE_KEYS: readonly PageKey[] = NAV_ENTRIES.filter((e) => e.kind === 'page').map((e) => e.key as PageKey);

/** The label key of a page's title; an unknown page counts as Devices. */
export function pageTitleKey(page: string): string {
  const entry = NAV_ENTRIES.find((e) => e.kind === 'page' && e.key === page);
  return entry ? entry.labelKey : 'nav.devices';
}

/** The launch bar is on every page but Environment and Settings. */
export function showsLaunchBar(page: string): boolean {
  return page !== 'environment' && page !== 'settings';
}
