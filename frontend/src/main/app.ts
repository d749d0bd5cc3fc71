// The main window's one state instance, over the real bridge.
import { appWindow, invoke, listen } from '../shared/ipc';
import { createAppState, defaultTiming, type Hooks } from './state';
import { createParamActions } from './paramActions';

/** Read when they fire; the app lists fill in theirs (they are built over `app`). */
export const hooks: Hooks = {};

export const app = createAppState(
  {
    invoke,
    listen,
    window: appWindow,
    log: (message, error) => (error === undefined ? console.warn(message) : console.error(message, error)),
  },
  defaultTiming,
  hooks,
);

export const params = createParamActions(app);

/** Started after the start-up sequence ends (successfully or not); set by the update UI. */
export const afterStartup: { run: () => void } = { run: () => {} };
