// The Settings page's one set of actions, over the main window's state.
import { app } from '../app';
import { createSettingsActions } from './settingsActions';

export const settings = createSettingsActions(app);
