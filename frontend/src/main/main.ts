// Boot of the main window's page.
import { mount } from 'svelte';
import '../shared/base.css';
import './main.css';
import { applyStoredFonts } from '../shared/fonts';
import { reapplyLanguage } from '../shared/i18n';
import { appWindow } from '../shared/ipc';
import { applyStoredScale } from '../shared/scale';
import { showAtFirstPaint } from '../shared/firstPaint';
import App from './App.svelte';

reapplyLanguage();
applyStoredFonts();
const zoom = applyStoredScale();

const target = document.getElementById('app');
if (target) mount(App, { target });

void showAtFirstPaint({ zoom, show: appWindow.show, log: (m, e) => console.error(m, e) });
