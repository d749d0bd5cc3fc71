// Pure operations on parameter objects: number reading, validation, merges and the two
// migrations of saved values. Nothing here changes its inputs unless the name says so.
import { tr, type Translate } from '../i18n';
import {
  builtinDefaults,
  findParamField,
  GROUP_KEYS,
  INPUT_MODE_DEFAULTS,
  type GroupValues,
  type ParamField,
  type ParamObject,
} from './schema';

export interface ParamError {
  code: string;
  params?: { min?: number; max?: number };
  fieldRef: string;
}

export type ErrorMap = Record<string, ParamError>;

export interface OverrideEntry {
  enabled?: unknown;
  values?: unknown;
}

export interface ParamsConfigView {
  defaults?: unknown;
  overrides?: unknown;
  appParams?: unknown;
  migrations?: unknown;
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const PREFIXED = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

export type NumberReading = { kind: 'none' } | { kind: 'nan' } | { kind: 'number'; value: number };

/** Reads a value as a number for validation: missing and blank text are no value. */
export function readNumber(v: unknown): NumberReading {
  if (v === undefined || v === null) return { kind: 'none' };
  if (typeof v === 'number') return Number.isFinite(v) ? { kind: 'number', value: v } : { kind: 'nan' };
  const s = String(v).trim();
  if (s === '') return { kind: 'none' };
  if (!DECIMAL.test(s) && !PREFIXED.test(s)) return { kind: 'nan' };
  const n = Number(s);
  return Number.isFinite(n) ? { kind: 'number', value: n } : { kind: 'nan' };
}

const textOf = (v: unknown): string => (v === undefined || v === null ? '' : String(v)).trim();

/** A port or "start:end", each end within 1..65535 and start not above end. */
export function isValidPortSpec(text: string): boolean {
  const m = /^(\d+)(?::(\d+))?$/.exec(text.trim());
  if (!m) return false;
  const a = Number(m[1]);
  const b = m[2] === undefined ? a : Number(m[2]);
  return a >= 1 && a <= 65535 && b >= 1 && b <= 65535 && a <= b;
}

/** Apostrophes and double quotes are counted separately; both counts must be even. */
export function quotesPaired(text: string): boolean {
  let single = 0;
  let double = 0;
  for (const ch of text) {
    if (ch === "'") single++;
    else if (ch === '"') double++;
  }
  return single % 2 === 0 && double % 2 === 0;
}

function textError(key: string, text: string): string | null {
  switch (key) {
    case 'crop': {
      const m = /^(\d+):(\d+):(\d+):(\d+)$/.exec(text);
      if (!m) return 'validation.cropFormat';
      if (!(Number(m[1]) > 0 && Number(m[2]) > 0)) return 'validation.cropPositive';
      return null;
    }
    case 'newDisplayRes':
      return /^\d+x\d+(?:\/\d+)?$/.test(text) ? null : 'validation.newDisplayFormat';
    case 'cameraSize':
      return /^\d+x\d+$/.test(text) ? null : 'validation.sizeFormat';
    case 'bgColor':
      return /^#[0-9a-fA-F]{6}$/.test(text) ? null : 'validation.hexColor';
    case 'port':
      return isValidPortSpec(text) ? null : 'validation.port';
    case 'tunnelHost':
      return /\s/.test(text) ? 'validation.noSpace' : null;
    case 'customArgs':
      return quotesPaired(text) ? null : 'validation.quotePair';
    default:
      return null;
  }
}

export function validateField(field: ParamField, value: unknown, ref: string): ParamError | null {
  switch (field.type) {
    case 'number':
    case 'range': {
      const r = readNumber(value);
      if (r.kind === 'none') return null;
      if (r.kind === 'nan') return { code: 'validation.number', fieldRef: ref };
      if (field.min !== undefined && r.value < field.min) return { code: 'validation.min', params: { min: field.min }, fieldRef: ref };
      if (field.max !== undefined && r.value > field.max) return { code: 'validation.max', params: { max: field.max }, fieldRef: ref };
      return null;
    }
    case 'text':
    case 'textarea': {
      const text = textOf(value);
      if (text === '') return null;
      const code = textError(field.key, text);
      return code ? { code, fieldRef: ref } : null;
    }
    case 'select': {
      if (value === undefined || value === null) return null;
      const text = textOf(value);
      if (text === '' || !field.options || field.options.length === 0) return null;
      return field.options.some((o) => o.value === text) ? null : { code: 'validation.select', fieldRef: ref };
    }
    default:
      return null;
  }
}

export function validateGroup(group: string, values: unknown): ErrorMap {
  const errors: ErrorMap = {};
  if (!isPlainObject(values)) return errors;
  for (const key of Object.keys(values)) {
    const field = findParamField(group, key);
    if (!field) continue;
    const ref = `${group}.${key}`;
    const err = validateField(field, values[key], ref);
    if (err) errors[ref] = err;
  }
  return errors;
}

export function validateParams(params: unknown): ErrorMap {
  const src = isPlainObject(params) ? params : {};
  const errors: ErrorMap = {};
  for (const g of GROUP_KEYS) Object.assign(errors, validateGroup(g, src[g]));
  return errors;
}

export function validatePresentGroups(values: unknown): ErrorMap {
  const errors: ErrorMap = {};
  if (!isPlainObject(values)) return errors;
  for (const g of Object.keys(values)) {
    if (isPlainObject(values[g])) Object.assign(errors, validateGroup(g, values[g]));
  }
  return errors;
}

export function fieldLabel(field: ParamField, t: Translate = tr): string {
  if (field.labelKey) return t(field.labelKey);
  return field.label ?? '';
}

export function errorMessage(error: ParamError, t: Translate = tr): string {
  const dot = error.fieldRef.indexOf('.');
  const field = dot > 0 ? findParamField(error.fieldRef.slice(0, dot), error.fieldRef.slice(dot + 1)) : undefined;
  return t(error.code, { field: field ? fieldLabel(field, t) : error.fieldRef, ...(error.params ?? {}) });
}

function deepCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

export function mergeParams(base: unknown, overlay: unknown): ParamObject {
  const out: ParamObject = isPlainObject(base) ? deepCopy(base) : {};
  if (!isPlainObject(overlay)) return out;
  for (const [group, values] of Object.entries(overlay)) {
    if (!isPlainObject(values)) continue;
    const prev = isPlainObject(out[group]) ? (out[group] as GroupValues) : {};
    out[group] = { ...prev, ...deepCopy(values) };
  }
  return out;
}

export function overrideCounts(entry: unknown): boolean {
  return isPlainObject(entry) && entry.enabled !== false;
}

function overridesOf(config: ParamsConfigView | null | undefined): Record<string, unknown> {
  return config && isPlainObject(config.overrides) ? config.overrides : {};
}

function appParamsOf(config: ParamsConfigView | null | undefined): Record<string, unknown> {
  return config && isPlainObject(config.appParams) ? config.appParams : {};
}

export function globalParams(config: ParamsConfigView | null | undefined): ParamObject {
  return mergeParams(builtinDefaults(), config?.defaults ?? {});
}

export function deviceParams(config: ParamsConfigView | null | undefined, deviceId: string): ParamObject {
  const entry = overridesOf(config)[deviceId];
  const base = globalParams(config);
  if (!overrideCounts(entry)) return base;
  return mergeParams(base, (entry as OverrideEntry).values);
}

export function valueRefs(values: unknown): string[] {
  const refs: string[] = [];
  if (!isPlainObject(values)) return refs;
  for (const [group, g] of Object.entries(values)) {
    if (!isPlainObject(g)) continue;
    for (const key of Object.keys(g)) refs.push(`${group}.${key}`);
  }
  return refs;
}

export function overrideRefs(entry: unknown): Set<string> {
  if (!overrideCounts(entry)) return new Set();
  return new Set(valueRefs((entry as OverrideEntry).values));
}

export function appOverlay(config: ParamsConfigView | null | undefined, packageName: string): ParamObject {
  const entry = appParamsOf(config)[packageName];
  if (isPlainObject(entry) && entry.enabled === true && isPlainObject(entry.values)) return entry.values as ParamObject;
  return {};
}

export function appLaunchParams(config: ParamsConfigView | null | undefined, deviceId: string, packageName: string): ParamObject {
  const overlay = appOverlay(config, packageName);
  const merged = mergeParams(deviceParams(config, deviceId), overlay);
  const src = overlay.source;
  if (isPlainObject(src) && (textOf(src.newDisplayRes) !== '' || textOf(src.newDisplayDpi) !== '')) {
    const source = merged.source as GroupValues;
    if (source.displayMode !== 'flex') source.displayMode = 'new';
  }
  return merged;
}

/** Forces a launch into a new virtual display, in place; returns the references it set. */
export function forceVirtualDisplay(params: ParamObject): string[] {
  if (!isPlainObject(params.source)) params.source = {};
  if (!isPlainObject(params.record)) params.record = {};
  const source = params.source as GroupValues;
  const record = params.record as GroupValues;
  if (source.displayMode !== 'flex') source.displayMode = 'new';
  source.videoSource = 'display';
  record.noWindow = false;
  return ['source.displayMode', 'source.videoSource', 'record.noWindow'];
}

export function overrideCount(values: unknown): number {
  return valueRefs(values).length;
}

export function hasActiveOverrides(entry: unknown): boolean {
  return overrideCounts(entry) && overrideCount((entry as OverrideEntry).values) > 0;
}

const INVERTED: [string, string, string][] = [
  ['control', 'clipboard', 'clipboardOff'],
  ['window', 'aspectLock', 'aspectLockOff'],
  ['advanced', 'cleanup', 'cleanupOff'],
];

/** Old positive toggles become their inverted keys, in place. Returns whether anything changed. */
export function migrateInvertedToggles(params: unknown): boolean {
  if (!isPlainObject(params)) return false;
  let changed = false;
  for (const [group, oldKey, newKey] of INVERTED) {
    const g = params[group];
    if (!isPlainObject(g)) continue;
    if (Object.prototype.hasOwnProperty.call(g, newKey) || !Object.prototype.hasOwnProperty.call(g, oldKey)) continue;
    g[newKey] = g[oldKey] === false;
    delete g[oldKey];
    changed = true;
  }
  return changed;
}

/**
 * Once per configuration: "uhid" input modes saved by older versions go back to the defaults,
 * in place. Returns whether the configuration changed (always, unless it had run before).
 */
export function migrateInputModes(config: ParamsConfigView): boolean {
  const flags = isPlainObject(config.migrations) ? config.migrations : {};
  if (flags.inputModeDefaults === true) return false;
  const fix = (params: unknown) => {
    if (!isPlainObject(params) || !isPlainObject(params.control)) return;
    const control = params.control;
    for (const [key, def] of Object.entries(INPUT_MODE_DEFAULTS)) {
      if (control[key] === 'uhid') control[key] = def;
    }
  };
  fix(config.defaults);
  for (const entry of Object.values(overridesOf(config))) {
    if (isPlainObject(entry)) fix(entry.values);
  }
  config.migrations = { ...flags, inputModeDefaults: true };
  return true;
}
