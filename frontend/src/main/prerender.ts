// Build-time render of the main window's first view, from the real components in their start
// state: no configuration loaded, the Devices page shown, in the given language.
import { render } from 'svelte/server';
import { language, type Language } from '../shared/i18n';
import App from './App.svelte';

export function renderFirstView(lang: Language): { head: string; body: string } {
  language.set(lang);
  return render(App);
}
