// Local storage that never throws: the webview may refuse storage, and every caller treats a
// failure as "nothing stored" / "not written".

export function readStorage(key: string): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    if (typeof localStorage !== 'undefined') localStorage.setItem(key, value);
  } catch {
    /* storage refused: the value only lives for this page */
  }
}

export function removeStorage(key: string): void {
  try {
    if (typeof localStorage !== 'undefined') localStorage.removeItem(key);
  } catch {
    /* storage refused: nothing was stored either */
  }
}

export const storageKeys = {
  language: 'panelwright-ui-lang',
  scale: 'panelwright-ui-scale',
  fonts: 'panelwright-ui-fonts',
  lockOnStart: 'panelwright-access-lock-on-start',
} as const;
