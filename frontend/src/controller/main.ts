// Boot of a controller window's page. The back end shows the window once the page reports
// that it has painted.
import { mount } from 'svelte';
import '../shared/base.css';
import './controller.css';
import { applyStoredFonts } from '../shared/fonts';
import { reapplyLanguage } from '../shared/i18n';
import { applyStoredScale } from '../shared/scale';
import Controller from './Controller.svelte';

reapplyLanguage();
applyStoredFonts();
void applyStoredScale();

const target = document.getElementById('app');
if (target) mount(Controller, { target });
