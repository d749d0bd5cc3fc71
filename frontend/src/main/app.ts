// The main window's one state instance, over the real bridge.
import { appWindow, invoke, listen } from '../shared/ipc';
import { createAppState } from './state';
import { createParamActions } from './paramActions';

export const app = createAppState({
  invoke,
  listen,
  window: appWindow,
  log: (message, error) => (error === undefined ? console.warn(message) : console.error(message, error)),
});

export const params = createParamActions(app);

/** Started after the start-up sequence ends (successfully or not); set by the update UI. */
export const afterStartup: { run: () => void } = { run: () => {} };
