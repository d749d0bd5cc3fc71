// The controller window's one state instance, over the real bridge and this page's document.
import { applyFonts, storeFonts } from '../shared/fonts';
import { normalizeLanguageChoice, setLanguage } from '../shared/i18n';
import { appWindow, invoke, listen } from '../shared/ipc';
import { applyScale } from '../shared/scale';
import { applyAppearance } from '../shared/theme';
import { createControllerState } from './controllerState';

export const controller = createControllerState({
  backend: { invoke, listen },
  applyUi: (ui) => {
    applyAppearance(ui);
    setLanguage(normalizeLanguageChoice(ui.language));
    void applyScale(ui.uiScale);
  },
  applyFonts: (ui) => {
    applyFonts(ui);
    storeFonts(ui);
  },
  // Two frames: the first runs before the paint, the second after it.
  afterPaint: (fn) => requestAnimationFrame(() => requestAnimationFrame(fn)),
  startDragging: () => appWindow.startDragging(),
});
