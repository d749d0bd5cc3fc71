// Store actions on the parameter sections of the configuration. Each changes the loaded
// configuration and schedules its save; none acts before the configuration has loaded.
import type { AppConfig } from '../shared/config';
import { derived, type Readable } from 'svelte/store';
import {
  deviceParams,
  globalParams,
  isPlainObject,
  overrideCounts,
  overrideRefs,
  validateParams,
  validatePresentGroups,
  type ErrorMap,
} from '../shared/params/model';
import type { GroupValues, ParamObject } from '../shared/params/schema';
import type { AppState } from './state';

function objectOr(v: unknown): Record<string, unknown> {
  return isPlainObject(v) ? v : {};
}

function setInValues(values: unknown, group: string, key: string, value: unknown): ParamObject {
  const out: ParamObject = { ...objectOr(values) };
  out[group] = { ...objectOr(out[group]), [key]: value };
  return out;
}

export function createParamActions(app: AppState) {
  const setOverrideValue = (deviceId: string, group: string, key: string, value: unknown) =>
    app.updateConfig((cfg) => {
      const overrides = { ...objectOr(cfg.overrides) };
      const old = overrides[deviceId];
      const enabled = old === undefined ? true : overrideCounts(old);
      overrides[deviceId] = { enabled, values: setInValues(isPlainObject(old) ? old.values : undefined, group, key, value) };
      return { ...cfg, overrides };
    });

  const setOverrideEnabled = (deviceId: string, enabled: boolean) =>
    app.updateConfig((cfg) => {
      const overrides = { ...objectOr(cfg.overrides) };
      const old = overrides[deviceId];
      overrides[deviceId] = { enabled, values: isPlainObject(old) && old.values !== undefined ? old.values : {} };
      return { ...cfg, overrides };
    });

  const setAppParamValue = (packageName: string, group: string, key: string, value: unknown) =>
    app.updateConfig((cfg) => {
      const appParams = { ...objectOr(cfg.appParams) };
      const old = appParams[packageName];
      const enabled = isPlainObject(old) && old.enabled === true;
      appParams[packageName] = { enabled, values: setInValues(isPlainObject(old) ? old.values : undefined, group, key, value) };
      return { ...cfg, appParams };
    });

  const setAppParamsEnabled = (packageName: string, enabled: boolean) =>
    app.updateConfig((cfg) => {
      const appParams = { ...objectOr(cfg.appParams) };
      const old = appParams[packageName];
      const values = isPlainObject(old) && isPlainObject(old.values) ? old.values : {};
      const hasGroups = Object.values(values).some((g) => isPlainObject(g));
      if (!enabled && !hasGroups) delete appParams[packageName];
      else appParams[packageName] = { enabled, values };
      return { ...cfg, appParams };
    });

  const removeAppParams = (packageName: string) => {
    let present = false;
    app.configStore.subscribe((cfg) => (present = !!cfg && Object.prototype.hasOwnProperty.call(objectOr(cfg.appParams), packageName)))();
    if (!present) return;
    app.updateConfig((cfg) => {
      const appParams = { ...objectOr(cfg.appParams) };
      delete appParams[packageName];
      return { ...cfg, appParams };
    });
  };

  /** A global edit writes the page's whole copy of the group, so the first edit fills `defaults`. */
  const setGlobalValue = (group: string, key: string, value: unknown) =>
    app.updateConfig((cfg: AppConfig) => {
      const current = globalParams(cfg);
      const defaults = { ...objectOr(cfg.defaults) };
      defaults[group] = { ...(objectOr(current[group]) as GroupValues), [key]: value };
      return { ...cfg, defaults };
    });

  const globalParamsStore: Readable<ParamObject> = derived([app.configStore], ([cfg]) => globalParams(cfg));
  const globalErrors: Readable<ErrorMap> = derived([globalParamsStore], ([p]) => validateParams(p));
  const overridesStore = derived([app.configStore], ([cfg]) => objectOr(cfg?.overrides));
  const overrideErrors = derived([overridesStore], ([ov]) => {
    const out: Record<string, ErrorMap> = {};
    for (const [id, entry] of Object.entries(ov)) out[id] = validatePresentGroups(isPlainObject(entry) ? entry.values : undefined);
    return out;
  });
  const selected = derived([app.configStore, app.selectedDeviceId], ([cfg, id]) => {
    if (id === null) return null;
    const params = deviceParams(cfg, id);
    return { id, params, errors: validateParams(params), refs: overrideRefs(objectOr(cfg?.overrides)[id]) };
  });

  return {
    setOverrideValue,
    setOverrideEnabled,
    setAppParamValue,
    setAppParamsEnabled,
    removeAppParams,
    setGlobalValue,
    globalParamsStore,
    globalErrors,
    overridesStore,
    overrideErrors,
    selected,
  };
}
