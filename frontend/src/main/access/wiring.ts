// Builds the access lock over the main window's state and hands the start-up sequence its two
// steps: starting the lock once the configuration has loaded, and locking before the window
// hides to the tray.
import type { AppState, Hooks } from '../state';
import { createAccessLock, type AccessLockDeps } from './accessLock';

export function attachAccessLock(app: AppState, hooks: Hooks, deps: Partial<AccessLockDeps> = {}) {
  const lock = createAccessLock({
    backend: app.backend,
    configStore: app.configStore,
    lockedStore: app.lockedStore,
    controllerStore: app.controllerStore,
    scheduleSave: app.scheduleSave,
    ...deps,
  });
  hooks.startAccessLock = () => lock.startAccessLock();
  hooks.engageLock = () => lock.lockForTray();
  return lock;
}
