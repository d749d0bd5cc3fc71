// Theme mode and accent colours. The accent's derived colours are found by a contrast search so
// that accent text and hover colours stay readable on the theme's own surfaces.

export type ThemeChoice = 'system' | 'dark' | 'light';
export type Mode = 'dark' | 'light';
export type RGB = readonly [number, number, number];

export const DEFAULT_ACCENT = '#6366f1';

export const accentPresets: { color: string; labelKey: string }[] = [
  { color: '#6366f1', labelKey: 'accent.indigo' },
  { color: '#1abc9c', labelKey: 'accent.turquoise' },
  { color: '#2ecc71', labelKey: 'accent.emerald' },
  { color: '#3498db', labelKey: 'accent.peterRiver' },
  { color: '#9b59b6', labelKey: 'accent.amethyst' },
  { color: '#f1c40f', labelKey: 'accent.sunflower' },
  { color: '#e67e22', labelKey: 'accent.carrot' },
  { color: '#e74c3c', labelKey: 'accent.madder' },
];

const SURFACES: Record<Mode, { soft: RGB; code: RGB; panel: RGB }> = {
  light: { soft: [248, 249, 251], code: [226, 229, 232], panel: [255, 255, 255] },
  dark: { soft: [20, 23, 29], code: [45, 50, 60], panel: [23, 27, 34] },
};

const WHITE: RGB = [255, 255, 255];
const BLACK: RGB = [0, 0, 0];

export function normalizeTheme(v: unknown): ThemeChoice {
  return v === 'dark' || v === 'light' || v === 'system' ? v : 'system';
}

/** "#rrggbb" in lower case, or null when the value is not "#" and six hexadecimal digits. */
export function normalizeAccent(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const s = v.trim();
  return /^#[0-9a-fA-F]{6}$/.test(s) ? s.toLowerCase() : null;
}

export function hexToRgb(hex: string): RGB {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
}

/** Relative luminance after the WCAG definition. */
export function luminance([r, g, b]: RGB): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: RGB, b: RGB): number {
  const la = luminance(a);
  const lb = luminance(b);
  const [hi, lo] = la >= lb ? [la, lb] : [lb, la];
  return (hi + 0.05) / (lo + 0.05);
}

/** a × w + b × (1 − w) per channel, unrounded. */
export function mix(a: RGB, b: RGB, w: number): RGB {
  return [a[0] * w + b[0] * (1 - w), a[1] * w + b[1] * (1 - w), a[2] * w + b[2] * (1 - w)];
}

export function inkOf(accent: RGB): '#fff' | '#000' {
  return luminance(accent) <= 0.22 ? '#fff' : '#000';
}

/** Ink ("#fff" or "#000") of an accent given as hex; an invalid accent counts as the default. */
export function accentInk(hex: string): '#fff' | '#000' {
  return inkOf(hexToRgb(normalizeAccent(hex) ?? DEFAULT_ACCENT));
}

function minContrast(c: RGB, backgrounds: readonly RGB[]): number {
  return Math.min(...backgrounds.map((bg) => contrast(c, bg)));
}

/**
 * The colour closest to `c` along the line towards `d` whose smallest contrast against every
 * background reaches `target`: `c` itself when it already does, else a 24-step bisection.
 */
export function contrastSearch(c: RGB, backgrounds: readonly RGB[], target: number, d: RGB): RGB {
  if (minContrast(c, backgrounds) >= target) return c;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 24; i++) {
    const s = (low + high) / 2;
    if (minContrast(mix(c, d, 1 - s), backgrounds) >= target) high = s;
    else low = s;
  }
  return mix(c, d, 1 - high);
}

export function rgbText([r, g, b]: RGB): string {
  return `rgb(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)})`;
}

export interface AccentColors {
  '--accent': string;
  '--accent-ink': string;
  '--accent-hover': string;
  '--accent-text': string;
  '--accent-solid': string;
  '--accent-solid-ink': string;
  '--accent-solid-hover': string;
}

export function deriveAccent(accentHex: string, mode: Mode): AccentColors {
  const a = hexToRgb(accentHex);
  const ink = inkOf(a);
  const dark = mode === 'dark';
  const d = dark ? WHITE : BLACK;
  const s = SURFACES[mode];
  const tint = mix(a, s.soft, dark ? 0.14 : 0.12);
  const hover = contrastSearch(mix(a, d, dark ? 0.85 : 0.82), [tint, s.panel], 4.6, d);
  const text = contrastSearch(mix(a, d, dark ? 0.35 : 0.72), [tint, s.code, s.panel], 4.6, d);
  let solid: string, solidInk: string, solidHover: string;
  if (dark && ink === '#fff') {
    solid = rgbText(mix(a, BLACK, 0.9));
    solidInk = rgbText(mix(WHITE, a, 0.9));
    solidHover = rgbText(mix(a, BLACK, 0.84));
  } else {
    solid = accentHex;
    solidInk = ink;
    solidHover = rgbText(mix(a, BLACK, 0.88));
  }
  return {
    '--accent': accentHex,
    '--accent-ink': ink,
    '--accent-hover': rgbText(hover),
    '--accent-text': rgbText(text),
    '--accent-solid': solid,
    '--accent-solid-ink': solidInk,
    '--accent-solid-hover': solidHover,
  };
}

function prefersLight(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches;
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function resolveMode(choice: ThemeChoice, systemLight = prefersLight()): Mode {
  if (choice === 'system') return systemLight ? 'light' : 'dark';
  return choice;
}

interface UiAppearance {
  theme?: unknown;
  accent?: unknown;
}

let appliedMode: Mode | null = null;
let currentChoice: ThemeChoice = 'system';

/** Applies theme and accent to the document root. */
export function applyAppearance(ui: UiAppearance | null | undefined): void {
  // The build's prerender of the first view has no document; the page applies it before that
  // view paints.
  if (typeof document === 'undefined') return;
  const choice = normalizeTheme(ui?.theme);
  const accent = normalizeAccent(ui?.accent) ?? DEFAULT_ACCENT;
  currentChoice = choice;
  const mode = resolveMode(choice);
  const apply = () => {
    const root = document.documentElement;
    root.dataset.theme = mode;
    const colors = deriveAccent(accent, mode);
    for (const [name, value] of Object.entries(colors)) root.style.setProperty(name, value);
  };
  const previous = appliedMode;
  appliedMode = mode;
  const doc = document as Document & { startViewTransition?: (cb: () => void) => unknown };
  if (previous !== null && previous !== mode && typeof doc.startViewTransition === 'function' && !prefersReducedMotion()) {
    try {
      // A skipped transition (a hidden window, for one) rejects `ready`; the colours are still
      // applied by the callback, so every promise of the transition is quietly dropped.
      const transition = doc.startViewTransition(apply) as
        | { ready?: Promise<unknown>; finished?: Promise<unknown>; updateCallbackDone?: Promise<unknown> }
        | undefined;
      for (const p of [transition?.ready, transition?.finished, transition?.updateCallbackDone]) p?.catch(() => {});
    } catch {
      apply();
    }
  } else {
    apply();
  }
}

/** Re-applies the appearance when the system scheme changes while the theme follows it. */
export function watchSystemScheme(currentUi: () => UiAppearance | null | undefined): void {
  if (typeof matchMedia !== 'function') return;
  const query = matchMedia('(prefers-color-scheme: light)');
  query.addEventListener('change', () => {
    const ui = currentUi();
    if (normalizeTheme(ui?.theme ?? currentChoice) === 'system') applyAppearance(ui);
  });
}

/** For tests: forget the mode applied last. */
export function resetAppearanceState(): void {
  appliedMode = null;
  currentChoice = 'system';
}
