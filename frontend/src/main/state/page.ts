// The main window's own view state: the page shown, the sidebar, the about dialog, and the
// flags other modules of the window set (an app update running, the access lock engaged).
import { writable } from 'svelte/store';

export type PageKey =
  | 'devices'
  | 'source'
  | 'video'
  | 'audio'
  | 'control'
  | 'record'
  | 'window'
  | 'advanced'
  | 'environment'
  | 'settings';

export function createPageState() {
  const currentPage = writable<PageKey>('devices');
  const sidebarCollapsed = writable(false);
  const aboutOpen = writable(false);
  const aboutRequest = writable<unknown>(null);
  const appUpdateBusy = writable(false);
  const lockedStore = writable(false);

  /** Opens the about dialog; the request (from the tray, an update notice) goes with it. */
  function openAbout(request?: unknown): void {
    aboutRequest.set(request ?? null);
    aboutOpen.set(true);
  }

  return { currentPage, sidebarCollapsed, aboutOpen, aboutRequest, appUpdateBusy, lockedStore, openAbout };
}

export type PageState = ReturnType<typeof createPageState>;
