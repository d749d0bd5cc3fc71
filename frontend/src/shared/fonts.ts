// Interface and code fonts: two font-stack variables on the document root, remembered in local
// storage, and the installed-font list the picker offers.
import { invoke } from './ipc';
import { writable } from 'svelte/store';

export { applyFonts, applyStoredFonts, fontStack, storeFonts, type FontChoice } from './fontVars';

export interface SystemFont {
  family: string;
  aliases: string[];
  monospaced: boolean;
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
