// The controller card's writes: each changes one field of the normalised `controller` section
// and keeps the rest of the configuration as it is.
import type { AppConfig } from '../../shared/config';
import { normalizeControllerPrefs, type Dock } from '../../shared/controllerButtons';

const DOCKS: readonly Dock[] = ['left', 'right', 'bottom'];

export function withControllerAutoShow(cfg: AppConfig, autoShow: boolean): AppConfig {
  return { ...cfg, controller: { ...normalizeControllerPrefs(cfg.controller), autoShow: autoShow === true } };
}

/** Unknown docks change nothing (the same object comes back). */
export function withControllerDock(cfg: AppConfig, dock: string): AppConfig {
  if (!(DOCKS as readonly string[]).includes(dock)) return cfg;
  return { ...cfg, controller: { ...normalizeControllerPrefs(cfg.controller), dock: dock as Dock } };
}
