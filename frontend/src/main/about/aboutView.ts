// The About view's behaviour: the two version rows that copy their value (with a check mark
// for a moment after success), and the link buttons whose failure shows under them. The
// component binds these; the timers are the page's own (fake ones in tests).
import { writable, type Readable } from 'svelte/store';
import type { Translate } from '../../shared/i18n';
import { isPlainObject } from '../../shared/params/model';
import { NO_VERSION } from './updateText';

export type VersionRow = 'app' | 'scrcpy';

/** A version for display: the text itself, or "—" when absent or empty. */
export function versionText(v: unknown): string {
  return typeof v === 'string' && v.trim() !== '' ? v : NO_VERSION;
}

/** The best-fit scrcpy version of a compatibility status. */
export const bestFitOf = (compat: unknown): string => versionText(isPlainObject(compat) ? compat.bestFit : null);

const LABEL_KEYS: Record<VersionRow, { copy: string; copied: string }> = {
  app: { copy: 'about.copyAppVersion', copied: 'about.copiedAppVersion' },
  scrcpy: { copy: 'about.copyScrcpyVersion', copied: 'about.copiedScrcpyVersion' },
};

export function copyLabel(t: Translate, row: VersionRow, copied: boolean): string {
  return t(copied ? LABEL_KEYS[row].copied : LABEL_KEYS[row].copy);
}

export function copyTip(t: Translate, value: string): string {
  return t(value === NO_VERSION ? 'about.versionPending' : 'about.copyVersion');
}

export interface CopyRowsDeps {
  copy: (text: string) => Promise<void>;
  copiedMs?: number;
}

export function createCopyRows(deps: CopyRowsDeps) {
  const copiedMs = deps.copiedMs ?? 1400;
  const copied = writable<VersionRow | null>(null);
  const copyError = writable<{ error: unknown } | null>(null);
  let timer: ReturnType<typeof setTimeout> | null = null;

  function stopTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  /** Copies a row's value; nothing for an unknown version. A new copy restarts the mark's time. */
  async function copy(row: VersionRow, value: string): Promise<void> {
    if (value === '' || value === NO_VERSION) return;
    copyError.set(null);
    try {
      await deps.copy(value);
    } catch (error) {
      stopTimer();
      copied.set(null);
      copyError.set({ error });
      return;
    }
    stopTimer();
    copied.set(row);
    timer = setTimeout(() => {
      timer = null;
      copied.set(null);
    }, copiedMs);
  }

  return { copied: copied as Readable<VersionRow | null>, copyError: copyError as Readable<{ error: unknown } | null>, copy, dispose: stopTimer };
}

export type ExternalLink = 'website' | 'repo' | 'license';

export function createLinks(invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const linkError = writable<{ error: unknown } | null>(null);

  async function openLink(link: ExternalLink): Promise<void> {
    linkError.set(null);
    try {
      await invoke('open_external_link', { link });
    } catch (error) {
      linkError.set({ error });
    }
  }

  return { linkError: linkError as Readable<{ error: unknown } | null>, openLink };
}
