// Interface and code fonts: two font-stack variables on the document root, remembered in local
// storage, and the installed-font list the picker offers.
import { invoke } from './ipc';
import { readStorage, storageKeys, writeStorage } from './storage';
import { writable } from 'svelte/store';

export interface SystemFont {
  family: string;
  aliases: string[];
  monospaced: boolean;
}

export interface FontChoice {
  uiFont: string | null;
  codeFont: string | null;
}

/** A CSS font stack for a family name, or "" for a name that must not be applied. */
export function fontStack(name: string | null | undefined, fallbackVar: string): string {
  const trimmed = (name ?? '').trim();
  // Control characters could end the declaration early; such a name is never applied.
  if (trimmed === '' || /[\u0000-\u001f\u007f]/.test(trimmed)) return '';
  const quoted = '"' + trimmed.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  return `${quoted}, ${fallbackVar}`;
}

function setVar(name: string, value: string): void {
  const style = document.documentElement.style;
  if (value === '') style.removeProperty(name);
  else style.setProperty(name, value);
}

export function applyFonts(fonts: Partial<FontChoice>): void {
  setVar('--font-sans', fontStack(fonts.uiFont, 'var(--font-sans-default)'));
  setVar('--font-mono', fontStack(fonts.codeFont, 'var(--font-mono-default)'));
}

export function storeFonts(fonts: Partial<FontChoice>): void {
  writeStorage(storageKeys.fonts, JSON.stringify({ uiFont: fonts.uiFont ?? null, codeFont: fonts.codeFont ?? null }));
}

export function applyStoredFonts(): void {
  const raw = readStorage(storageKeys.fonts);
  if (raw === null) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return;
  const rec = parsed as Record<string, unknown>;
  applyFonts({
    uiFont: typeof rec.uiFont === 'string' ? rec.uiFont : null,
    codeFont: typeof rec.codeFont === 'string' ? rec.codeFont : null,
  });
}

export const fontList = writable<SystemFont[]>([]);
export const fontsLoading = writable(false);
export const fontsError = writable<string | null>(null);
export const fontsLoaded = writable(false);

let running: Promise<void> | null = null;
let loaded = false;

export function loadSystemFonts(refresh: boolean): Promise<void> {
  if (running) return running;
  if (!refresh && loaded) return Promise.resolve();
  fontsLoading.set(true);
  fontsError.set(null);
  running = (async () => {
    try {
      const list = await invoke<SystemFont[]>('list_system_fonts', { refresh });
      fontList.set(Array.isArray(list) ? list : []);
      loaded = true;
      fontsLoaded.set(true);
    } catch (e) {
      fontsError.set(e instanceof Error ? e.message : typeof e === 'string' ? e : String((e as { detail?: string })?.detail ?? e));
      console.error('读取本机字体失败', e);
    } finally {
      fontsLoading.set(false);
      running = null;
    }
  })();
  return running;
}

/** For tests: forget the loaded list. */
export function resetFontsForTesting(): void {
  running = null;
  loaded = false;
  fontList.set([]);
  fontsLoaded.set(false);
  fontsError.set(null);
  fontsLoading.set(false);
}

export function installedName(font: SystemFont): string {
  const fonts = typeof document !== 'undefined' ? (document as Document & { fonts?: FontFaceSet }).fonts : undefined;
  if (!fonts || typeof fonts.check !== 'function') return font.family;
  for (const name of [font.family, ...font.aliases]) {
    try {
      if (fonts.check(`14px "${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`)) return name;
    } catch {
      return font.family;
    }
  }
  return font.family;
}

const CJK = /[\u3400-\u9fff]/;

export function fontDisplayName(font: SystemFont, lang: string): string {
  if (lang === 'zh') {
    const alias = font.aliases.find((a) => CJK.test(a));
    if (alias) return alias;
  }
  return font.family;
}

export function fontMatches(font: SystemFont, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return font.family.toLowerCase().includes(q) || font.aliases.some((a) => a.toLowerCase().includes(q));
}

/** The font a stored value names: equal, ignoring case, to its family or one of its aliases. */
export function fontForValue(fonts: SystemFont[], value: string | null): SystemFont | undefined {
  if (value === null) return undefined;
  const v = value.toLowerCase();
  return fonts.find((f) => f.family.toLowerCase() === v || f.aliases.some((a) => a.toLowerCase() === v));
}
