// The main window's one application update check and its scheduler, over the app state and the
// install state. The Settings page's "Check for updates" goes through checkAppUpdateOnce too,
// so the page never has two checks in flight.
import { app } from '../app';
import { install } from '../environment/store';
import { createAppUpdateCheck, startUpdateScheduler as startScheduler } from './updateScheduler';

export const appUpdateCheck = createAppUpdateCheck({ backend: app.backend, updateConfig: app.updateConfig });

export const checkAppUpdateOnce = appUpdateCheck.checkAppUpdateOnce;

let started = false;

/** Starts the background checks once, after the start-up sequence; later calls do nothing. */
export function startUpdateScheduler(): void {
  if (started) return;
  started = true;
  startScheduler({
    checker: appUpdateCheck,
    configStore: app.configStore,
    aboutOpen: app.aboutOpen,
    appUpdateBusy: app.appUpdateBusy,
    envStatus: app.envStatus,
    guideDismissed: install.guideDismissed,
    pendingInstallOutcome: install.pendingInstallOutcome,
    openAbout: (request) => app.openAbout(request),
  });
}
