// The main window's one install state and Environment page state, over the app state. The page,
// its progress panel, the two dialogs and the top bar all read these instances.
import { tr } from '../../shared/i18n';
import { app } from '../app';
import { createEnvironmentPage } from './environmentPage';
import { createInstall } from './install';

export const install = createInstall({
  backend: app.backend,
  refreshEnvironment: app.refreshEnvironment,
  envStatus: app.envStatus,
});

export const environmentPage = createEnvironmentPage(app, { t: () => tr });
