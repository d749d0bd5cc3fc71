// Follows the configuration's appearance settings: theme and accent from the start (defaults
// while nothing is loaded), then scale, fonts and language once a configuration has loaded.
// onLanguageChange (the tray menu texts) runs after every later change of the language and
// after every language choice a configuration applies later, also one that keeps the language.
import { uiOf, type AppConfig } from '../shared/config';
import { applyFonts, storeFonts } from '../shared/fonts';
import { createConfigLanguageFollower, language } from '../shared/i18n';
import { applyScale } from '../shared/scale';
import type { Readable } from 'svelte/store';
import { applyAppearance, watchSystemScheme } from '../shared/theme';

export function followAppearance(configStore: Readable<AppConfig | null>, onLanguageChange: () => void): void {
  let current: AppConfig | null = null;
  let lastPair: string | null = null;
  let lastScale: string | null = null;
  let lastFonts: string | null = null;
  const followLanguage = createConfigLanguageFollower();
  // False while the subscriptions below make their first calls.
  let following = false;
  configStore.subscribe((cfg) => {
    current = cfg;
    const ui = uiOf(cfg);
    const pair = JSON.stringify([ui.theme, ui.accent]);
    if (pair !== lastPair) {
      lastPair = pair;
      applyAppearance(ui);
    }
    if (!cfg) return;
    if (ui.uiScale !== lastScale) {
      lastScale = ui.uiScale;
      void applyScale(ui.uiScale);
    }
    const fonts = JSON.stringify([ui.uiFont ?? null, ui.codeFont ?? null]);
    if (fonts !== lastFonts) {
      lastFonts = fonts;
      applyFonts(ui);
      storeFonts(ui);
    }
    // A changed language reaches the subscription below; one that was kept does not.
    if (followLanguage(ui) === 'kept' && following) onLanguageChange();
  });
  watchSystemScheme(() => uiOf(current));
  language.subscribe(() => {
    if (following) onLanguageChange();
  });
  following = true;
}
