import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fontList, fontsError, fontsLoaded, fontsLoading, loadSystemFonts, resetFontsForTesting } from './fonts';

afterEach(() => {
  resetFontsForTesting();
  delete (globalThis as { window?: unknown }).window;
});

function bridge(invoke: (cmd: string, args: unknown) => Promise<unknown>) {
  (globalThis as { window?: unknown }).window = { __PANELWRIGHT_IPC__: { invoke, listen: vi.fn() } };
}

describe('loadSystemFonts', () => {
  it('runs one load at a time and loads once unless asked to rescan', async () => {
    let release: (v: unknown) => void = () => {};
    const invoke = vi.fn(() => new Promise((r) => (release = r)));
    bridge(invoke);
    const first = loadSystemFonts(false);
    const second = loadSystemFonts(false);
    expect(get(fontsLoading)).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    release([{ family: 'Inter', aliases: [], monospaced: false }]);
    await Promise.all([first, second]);
    expect(get(fontsLoaded)).toBe(true);
    expect(get(fontList)).toHaveLength(1);
    await loadSystemFonts(false);
    expect(invoke).toHaveBeenCalledTimes(1);
    const rescan = loadSystemFonts(true);
    release([]);
    await rescan;
    expect(invoke).toHaveBeenLastCalledWith('list_system_fonts', { refresh: true });
    expect(get(fontsLoading)).toBe(false);
  });

  it('keeps the error text of a failed load', async () => {
    bridge(() => Promise.reject({ code: 'error.internal', detail: 'fc-list failed' }));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadSystemFonts(false);
    expect(get(fontsError)).toBe('fc-list failed');
    expect(get(fontsLoaded)).toBe(false);
    expect(spy).toHaveBeenCalledWith('读取本机字体失败', expect.anything());
    spy.mockRestore();
  });
});
