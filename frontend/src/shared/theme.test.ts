// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  accentInk,
  applyAppearance,
  contrast,
  contrastSearch,
  deriveAccent,
  hexToRgb,
  luminance,
  mix,
  normalizeAccent,
  resetAppearanceState,
  type RGB,
} from './theme';
import { applyFonts, applyStoredFonts, fontDisplayName, fontMatches, fontStack } from './fonts';

const parse = (rgb: string): RGB => rgb.match(/\d+/g)!.map(Number) as unknown as RGB;

describe('accent values', () => {
  it.each([
    ['#6366F1', '#6366f1'],
    ['  #1abc9c ', '#1abc9c'],
    ['indigo', null],
    ['#12345', null],
    ['#1234567', null],
    [42, null],
  ])('%j -> %j', (v, expected) => {
    expect(normalizeAccent(v)).toBe(expected);
  });

  it.each([
    ['#6366f1', '#fff'],
    ['#ffd700', '#000'],
    ['#000000', '#fff'],
    ['#ffffff', '#000'],
    ['not a colour', '#fff'],
  ])('ink of %s is %s', (hex, ink) => {
    expect(accentInk(hex)).toBe(ink);
  });

  it('luminance and contrast follow the published definition', () => {
    expect(luminance([255, 255, 255])).toBeCloseTo(1, 10);
    expect(luminance([0, 0, 0])).toBe(0);
    expect(contrast([255, 255, 255], [0, 0, 0])).toBeCloseTo(21, 10);
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 10);
    expect(mix([255, 0, 100], [0, 255, 0], 0.25)).toEqual([63.75, 191.25, 25]);
  });
});

describe('contrast search', () => {
  const bg: RGB = [23, 27, 34];
  it('returns the colour itself when it already reaches the target', () => {
    const c: RGB = [250, 250, 250];
    expect(contrastSearch(c, [bg], 4.6, [255, 255, 255])).toBe(c);
  });

  it('moves towards the direction just far enough', () => {
    const c: RGB = [60, 60, 120];
    const found = contrastSearch(c, [bg, [45, 50, 60]], 4.6, [255, 255, 255]);
    const reach = Math.min(contrast(found, bg), contrast(found, [45, 50, 60]));
    expect(reach).toBeGreaterThanOrEqual(4.6);
    expect(reach).toBeLessThan(4.62);
  });

  it('ends at the direction colour when nothing closer reaches the target', () => {
    const found = contrastSearch([128, 128, 128], [[120, 120, 120]], 30, [255, 255, 255]);
    found.forEach((ch) => expect(ch).toBeCloseTo(255, 3));
  });
});

describe('derived accent colours', () => {
  it('dark mode with white ink uses a darkened solid and a 90% white solid ink', () => {
    const d = deriveAccent('#6366f1', 'dark');
    expect(d['--accent-ink']).toBe('#fff');
    expect(d['--accent-solid']).toBe('rgb(89, 92, 217)');
    expect(d['--accent-solid-ink']).toBe('rgb(239, 240, 254)');
    expect(d['--accent-solid-hover']).toBe('rgb(83, 86, 202)');
  });

  it('light mode keeps the accent as the solid colour', () => {
    const d = deriveAccent('#ffd700', 'light');
    expect(d['--accent-solid']).toBe('#ffd700');
    expect(d['--accent-solid-ink']).toBe('#000');
  });

  it.each(['#6366f1', '#f1c40f', '#2ecc71', '#e74c3c'])('text and hover of %s reach 4.6 on the theme surfaces', (hex) => {
    for (const mode of ['dark', 'light'] as const) {
      const d = deriveAccent(hex, mode);
      const soft: RGB = mode === 'dark' ? [20, 23, 29] : [248, 249, 251];
      const code: RGB = mode === 'dark' ? [45, 50, 60] : [226, 229, 232];
      const panel: RGB = mode === 'dark' ? [23, 27, 34] : [255, 255, 255];
      const tint = mix(hexToRgb(hex), soft, mode === 'dark' ? 0.14 : 0.12);
      // Rounding to whole channels may cost a hair of contrast.
      for (const bg of [tint, code, panel]) expect(contrast(parse(d['--accent-text']), bg)).toBeGreaterThan(4.55);
      for (const bg of [tint, panel]) expect(contrast(parse(d['--accent-hover']), bg)).toBeGreaterThan(4.55);
    }
  });
});

describe('applyAppearance', () => {
  beforeEach(() => resetAppearanceState());

  it('writes the theme attribute and the accent variables; an invalid accent counts as the default', () => {
    applyAppearance({ theme: 'light', accent: '#E74C3C' });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#e74c3c');
    applyAppearance({ theme: 'bogus', accent: 'red' });
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#6366f1');
  });

  it('a mode switch runs inside a view transition unless reduced motion is asked for', () => {
    const start = vi.fn((cb: () => void) => {
      cb();
      return { finished: Promise.resolve() };
    });
    (document as unknown as { startViewTransition: unknown }).startViewTransition = start;
    const reduced = { value: false };
    window.matchMedia = ((q: string) => ({
      matches: q.includes('reduced-motion') ? reduced.value : false,
      addEventListener: () => {},
    })) as never;
    applyAppearance({ theme: 'dark' });
    expect(start).not.toHaveBeenCalled();
    applyAppearance({ theme: 'light' });
    expect(start).toHaveBeenCalledTimes(1);
    reduced.value = true;
    applyAppearance({ theme: 'dark' });
    expect(start).toHaveBeenCalledTimes(1);
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('a skipped transition (hidden window) leaves no unhandled rejection and still applies', async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const skipped = () => Promise.reject(new Error('Transition was skipped'));
      (document as unknown as { startViewTransition: unknown }).startViewTransition = (cb: () => void) => {
        cb();
        return { ready: skipped(), finished: Promise.resolve(), updateCallbackDone: Promise.resolve() };
      };
      window.matchMedia = ((q: string) => ({ matches: false, addEventListener: () => {}, q })) as never;
      applyAppearance({ theme: 'dark' });
      applyAppearance({ theme: 'light' });
      await new Promise((r) => setTimeout(r, 0));
      expect(document.documentElement.dataset.theme).toBe('light');
      expect(unhandled).toEqual([]);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});

describe('fonts', () => {
  it.each([
    ['Inter', '"Inter", var(--x)'],
    ['  Noto Sans  ', '"Noto Sans", var(--x)'],
    ['Say "Hi"\\', '"Say \\"Hi\\"\\\\", var(--x)'],
    ['', ''],
    ['Bad\nName', ''],
    ['Bad\u007fName', ''],
    [null, ''],
  ])('stack of %j', (name, expected) => {
    expect(fontStack(name, 'var(--x)')).toBe(expected);
  });

  it('applies and removes the variables, and ignores a stored value that is not an object', () => {
    applyFonts({ uiFont: 'Inter', codeFont: 'Bad\nName' });
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--font-sans')).toBe('"Inter", var(--font-sans-default)');
    expect(style.getPropertyValue('--font-mono')).toBe('');
    localStorage.setItem('panelwright-ui-fonts', '["Inter"]');
    applyStoredFonts();
    expect(style.getPropertyValue('--font-sans')).toBe('"Inter", var(--font-sans-default)');
    localStorage.setItem('panelwright-ui-fonts', '{"uiFont": 5, "codeFont": "Fira Code"}');
    applyStoredFonts();
    expect(style.getPropertyValue('--font-sans')).toBe('');
    expect(style.getPropertyValue('--font-mono')).toBe('"Fira Code", var(--font-mono-default)');
  });

  it('display names and matching use the aliases', () => {
    const font = { family: 'Noto Sans CJK SC', aliases: ['Noto Sans CJK', '思源黑体'], monospaced: false };
    expect(fontDisplayName(font, 'zh')).toBe('思源黑体');
    expect(fontDisplayName(font, 'en')).toBe('Noto Sans CJK SC');
    expect(fontMatches(font, '  ')).toBe(true);
    expect(fontMatches(font, 'cjk')).toBe(true);
    expect(fontMatches(font, '思源')).toBe(true);
    expect(fontMatches(font, 'mono')).toBe(false);
  });
});

describe('watchSystemScheme', () => {
  it('re-applies on a system change only while the theme follows the system', async () => {
    const { watchSystemScheme } = await import('./theme');
    resetAppearanceState();
    let light = false;
    const handlers: (() => void)[] = [];
    window.matchMedia = ((q: string) => ({
      matches: q.includes('light') ? light : false,
      addEventListener: (_: string, h: () => void) => handlers.push(h),
    })) as never;
    let ui: { theme: string } = { theme: 'system' };
    applyAppearance(ui);
    watchSystemScheme(() => ui);
    expect(document.documentElement.dataset.theme).toBe('dark');
    light = true;
    handlers.forEach((h) => h());
    expect(document.documentElement.dataset.theme).toBe('light');
    ui = { theme: 'dark' };
    applyAppearance(ui);
    light = false;
    handlers.forEach((h) => h());
    light = true;
    handlers.forEach((h) => h());
    expect(document.documentElement.dataset.theme).toBe('dark');
  });
});
