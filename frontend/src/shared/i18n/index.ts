// Texts in two languages. Every text the page shows is a dictionary key; the back end's error
// and notice codes are keys too. A missing key shows as the key itself, with no fallback to the
// other language.
import { derived, get, writable, type Readable } from 'svelte/store';
import { storageKeys, writeStorage } from '../storage';
import { detectSystemLanguage, documentLanguage, startLanguage, type Language } from './choice';
import { en } from './en';
import { zh } from './zh';

export { detectSystemLanguage, storedLanguage, type Language } from './choice';
export type LanguageChoice = 'system' | Language;
export type Params = Record<string, unknown>;
export type Translate = (key: string, params?: Params) => string;

export const dictionaries: Record<Language, Record<string, string>> = { en, zh };

export const languageChoices: { value: LanguageChoice; labelKey: string }[] = [
  { value: 'system', labelKey: 'settings.language.followSystem' },
  { value: 'zh', labelKey: 'settings.language.zh' },
  { value: 'en', labelKey: 'settings.language.en' },
];

export function normalizeLanguageChoice(v: unknown): LanguageChoice {
  return v === 'zh' || v === 'en' || v === 'system' ? v : 'system';
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Replaces every "{name}" that has a value; placeholders without a value stay. */
export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) && params[name] !== undefined ? String(params[name]) : whole,
  );
}

export function translateIn(lang: Language, key: string, params?: Params): string {
  const dict = lang === 'en' ? dictionaries.en : dictionaries.zh;
  const text = Object.prototype.hasOwnProperty.call(dict, key) ? dict[key] : key;
  return fillPlaceholders(text, params);
}

export function hasTranslation(lang: Language, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(lang === 'en' ? dictionaries.en : dictionaries.zh, key);
}

function applyDocumentLanguage(lang: Language): void {
  if (typeof document !== 'undefined') document.documentElement.lang = documentLanguage(lang);
  writeStorage(storageKeys.language, lang);
}

/** The effective language; its first value and every change reach the document and storage. */
export const language = writable<Language>(startLanguage());
{
  let last: Language | null = null;
  language.subscribe((lang) => {
    if (lang === last) return;
    last = lang;
    applyDocumentLanguage(lang);
  });
}

/** Translation store for components: re-renders when the language changes. */
export const t: Readable<Translate> = derived([language], ([lang]) => (key: string, params?: Params) =>
  translateIn(lang, key, params),
);

/** Immediate translation in the current language, for code outside components. */
export const tr: Translate = (key, params) => translateIn(get(language), key, params);

export function setLanguage(choice: LanguageChoice): void {
  language.set(choice === 'system' ? detectSystemLanguage() : choice);
}

/** Writes the document language and the storage key again (once at boot). */
export function reapplyLanguage(): void {
  applyDocumentLanguage(get(language));
}

/** Counted text: the ".one" key for exactly one, the ".other" key otherwise. */
export function counted(translate: Translate, baseKey: string, count: number, params?: Params): string {
  return translate(`${baseKey}.${count === 1 ? 'one' : 'other'}`, { count, ...params });
}

/** What a language follower did with a configuration: nothing, or applied a choice that kept or changed the language. */
export type FollowResult = 'skipped' | 'kept' | 'changed';

/**
 * Follows `ui.language` of a loaded configuration: calls setLanguage only when the configured
 * choice differs from the one applied last, so the stored language bridges only the time
 * before the configuration loads. A choice applied while the effective language stays the
 * same ("system" while the system language was stored) is "kept": the language store does
 * not notify for it, so a caller that acts on every applied choice learns of it here.
 */
export function createConfigLanguageFollower(): (ui: { language?: unknown } | null | undefined) => FollowResult {
  let applied: LanguageChoice | null = null;
  return (ui) => {
    const choice = normalizeLanguageChoice(ui?.language);
    if (choice === applied) return 'skipped';
    applied = choice;
    const before = get(language);
    setLanguage(choice);
    return get(language) === before ? 'kept' : 'changed';
  };
}
