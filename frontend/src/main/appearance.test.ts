// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import type { AppConfig } from '../shared/config';
import { setLanguage } from '../shared/i18n';
import { setZoomForTesting } from '../shared/scale';
import { resetAppearanceState } from '../shared/theme';
import { followAppearance } from './appearance';

const withLanguage = (language: string) => ({ devices: [], ui: { language, theme: 'dark' } }) as unknown as AppConfig;

describe('following the configured language', () => {
  beforeEach(() => {
    localStorage.clear();
    resetAppearanceState();
    setZoomForTesting(() => Promise.resolve());
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
    setLanguage('en');
  });
  afterEach(() => {
    setZoomForTesting(null);
    vi.restoreAllMocks();
  });

  it('reports every applied choice, also one that keeps the language, and no repeat of the same choice', () => {
    const configStore = writable<AppConfig | null>(null);
    const onLanguageChange = vi.fn();
    followAppearance(configStore, onLanguageChange);
    expect(onLanguageChange).not.toHaveBeenCalled();
    const steps: [string, number][] = [
      ['en', 1], // the stored language was already English: kept
      ['en', 1], // the same choice again: nothing applied
      ['system', 2], // "system" resolves to English: kept
      ['zh', 3],
      ['system', 4],
    ];
    for (const [choice, calls] of steps) {
      configStore.set(withLanguage(choice));
      expect(onLanguageChange, choice).toHaveBeenCalledTimes(calls);
    }
    expect(document.documentElement.lang).toBe('en');
  });

  it('a configuration present before following begins is applied without a report', () => {
    const configStore = writable<AppConfig | null>(withLanguage('zh'));
    const onLanguageChange = vi.fn();
    followAppearance(configStore, onLanguageChange);
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(onLanguageChange).not.toHaveBeenCalled();
    setLanguage('en');
    expect(onLanguageChange).toHaveBeenCalledTimes(1);
  });
});
