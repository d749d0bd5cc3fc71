// First module of the main window's page, kept small so the first view paints before the app's
// code is compiled. Before anything can paint it applies the start language, the stored fonts
// and zoom and the theme defaults, and puts the view prerendered at build time in that language
// into #app; once that has painted it loads the app, which takes the markup over (hydrates it).
// A start with the access lock stored paints nothing early: the app mounts with its lock screen.
import '../shared/base.css';
import './main.css';
import { applyStoredFonts } from '../shared/fontVars';
import { documentLanguage, startLanguage } from '../shared/i18n/choice';
import { appWindow } from '../shared/ipc';
import { applyStoredScale } from '../shared/scale';
import { afterFirstPaint, showAtFirstPaint } from '../shared/firstPaint';
import { readStorage, storageKeys, writeStorage } from '../shared/storage';
import { applyAppearance } from '../shared/theme';
import { firstViewId } from './firstView';

const log = (m: string, e?: unknown) => console.error(m, e);

const lang = startLanguage();
document.documentElement.lang = documentLanguage(lang);
writeStorage(storageKeys.language, lang);
applyStoredFonts();
const zoom = applyStoredScale();
// No configuration yet: the defaults, exactly as the app applies them until one loads.
applyAppearance(null);

const target = document.getElementById('app');
// The same storage key the access lock reads for its state at start.
const lockedAtStart = readStorage(storageKeys.lockOnStart) === '1';
const view = lockedAtStart ? null : document.getElementById(firstViewId(lang));
const prerendered = target !== null && view instanceof HTMLTemplateElement;
if (prerendered) target.replaceChildren(view.content.cloneNode(true));

const start = () => {
  import('./start').then(
    (m) => m.start(),
    (e) => log('载入页面失败', e),
  );
};
if (prerendered) afterFirstPaint(start);
else start();

void showAtFirstPaint({ zoom, show: appWindow.show, log });
