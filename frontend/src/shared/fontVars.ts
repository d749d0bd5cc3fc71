// The two font-stack variables on the document root and their copy in local storage. Kept apart
// from the font list (and the Svelte stores) so the page's first module can apply them cheaply.
import { readStorage, storageKeys, writeStorage } from './storage';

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

