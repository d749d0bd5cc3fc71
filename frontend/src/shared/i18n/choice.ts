// The language a page starts in, without the dictionaries: the page's first module reads it to
// pick its prerendered view before the texts have loaded.
import { readStorage, storageKeys } from '../storage';

export type Language = 'zh' | 'en';

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

/** The effective language of the system: Chinese for any "zh…" tag, English otherwise. */
export function detectSystemLanguage(nav: NavigatorLike | undefined = globalThis.navigator): Language {
  if (!nav) return 'en';
  const list = nav.languages;
  const first = list && list.length > 0 ? list[0] : nav.language;
  const tag = String(first ?? '').trim().toLowerCase();
  if (tag.startsWith('zh')) return 'zh';
  return 'en';
}

export function storedLanguage(): Language | null {
  const v = readStorage(storageKeys.language);
  return v === 'zh' || v === 'en' ? v : null;
}

/** The language until a configuration says otherwise: the stored one, else the system's. */
export function startLanguage(): Language {
  return storedLanguage() ?? detectSystemLanguage();
}

/** The document's `lang` attribute for a language. */
export function documentLanguage(lang: Language): string {
  return lang === 'zh' ? 'zh-CN' : 'en';
}
