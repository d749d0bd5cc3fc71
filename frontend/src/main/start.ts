// The main window's app: hydrates the prerendered first view in #app, or mounts into an empty one.
// A view that does not match what the app renders is replaced by a fresh mount (Svelte warns of
// the mismatch in the console).
import { hydrate, mount } from 'svelte';
import App from './App.svelte';

export function start(): void {
  const target = document.getElementById('app');
  if (!target) return;
  if (target.firstChild) hydrate(App, { target });
  else mount(App, { target });
}
