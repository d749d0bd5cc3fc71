// What the two parameter dialogs show. The device panel edits a device's override entry over
// a fixed subset of fields; the app dialog edits a package's entry over another subset. Both
// show a field's own level value when the entry holds the key (also while the entry is off),
// else the global value, and the errors of the entry's own values only.
import type { AppConfig, Device } from '../../shared/config';
import { commandPreview, scrcpyCommand, type ScrcpyCommand } from '../../shared/params/compose';
import {
  deviceParams,
  globalParams,
  isPlainObject,
  overrideCount,
  overrideCounts,
  overrideRefs,
  validateParams,
  validatePresentGroups,
  type ErrorMap,
} from '../../shared/params/model';
import { findParamField, type GroupValues, type ParamObject } from '../../shared/params/schema';
import type { FieldSlot } from './pageView';

export interface SubsetGroup {
  titleKey: string;
  refs: string[];
  span2?: boolean;
}

export const DEVICE_SUBSET: readonly SubsetGroup[] = [
  { titleKey: 'device.params.group.video', refs: ['video.maxSize', 'video.bitrate', 'video.maxFps', 'video.crop', 'source.displayId'] },
  { titleKey: 'device.params.group.window', refs: ['window.windowTitle', 'window.fullscreen', 'control.turnScreenOff', 'control.noControl'] },
  { titleKey: 'device.params.group.record', refs: ['record.recordPath', 'audio.audioOff'] },
  { titleKey: 'device.params.group.apps', refs: ['apps.startApp', 'advanced.customArgs'], span2: true },
];

export const APP_SUBSET: readonly SubsetGroup[] = [
  {
    titleKey: 'appParams.group.display',
    refs: ['source.newDisplayRes', 'source.newDisplayDpi', 'source.displayImePolicy', 'source.noVdDestroy'],
  },
  { titleKey: 'appParams.group.video', refs: ['video.maxFps', 'video.bitrate', 'video.videoCodec'] },
];

/** At the app level an empty display size or density inherits instead of leaving scrcpy to decide. */
export const APP_HINTS: Readonly<Record<string, string>> = {
  'source.newDisplayRes': 'appParams.newDisplayRes.hint',
  'source.newDisplayDpi': 'appParams.newDisplayDpi.hint',
};

export interface GroupView {
  titleKey: string;
  span2: boolean;
  fields: FieldSlot[];
}

function splitRef(ref: string): [string, string] {
  const dot = ref.indexOf('.');
  return [ref.slice(0, dot), ref.slice(dot + 1)];
}

function groupOf(params: unknown, group: string): GroupValues {
  if (!isPlainObject(params)) return {};
  const g = params[group];
  return isPlainObject(g) ? g : {};
}

function own(o: GroupValues, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(o, key);
}

export interface SubsetInput {
  subset: readonly SubsetGroup[];
  /** The entry's own values (its level). */
  values: unknown;
  /** The values shown for keys the entry does not hold. */
  fallback: ParamObject;
  /** The values a field's rule is tested on; null shows every field. */
  rules: ParamObject | null;
  hints?: Readonly<Record<string, string>>;
}

export function subsetGroups({ subset, values, fallback, rules, hints }: SubsetInput): GroupView[] {
  const errors: ErrorMap = validatePresentGroups(values);
  const out: GroupView[] = [];
  for (const g of subset) {
    const fields: FieldSlot[] = [];
    for (const ref of g.refs) {
      const [group, key] = splitRef(ref);
      const field = findParamField(group, key);
      if (!field) continue;
      if (rules !== null && field.showWhen && !field.showWhen(groupOf(rules, group))) continue;
      const mine = groupOf(values, group);
      const slot: FieldSlot = {
        ref,
        group,
        key,
        field,
        value: own(mine, key) ? mine[key] : groupOf(fallback, group)[key],
        error: errors[ref] ?? null,
      };
      const hint = hints?.[ref];
      if (hint) slot.hintKey = hint;
      fields.push(slot);
    }
    if (fields.length > 0) out.push({ titleKey: g.titleKey, span2: g.span2 === true, fields });
  }
  return out;
}

function entryOf(section: unknown, id: string): unknown {
  return isPlainObject(section) ? section[id] : undefined;
}

/** The connection id of a device, or null while it is not known. */
export function connectionIdOf(device: Pick<Device, 'connectionId'> | undefined): string | null {
  const id = device?.connectionId;
  return typeof id === 'string' && id.trim() !== '' ? id : null;
}

export interface PreviewParts {
  /** "scrcpy -s <serial> " */
  head: string;
  args: string[];
  /** The whole line, as copied. */
  line: string;
}

export function previewParts(cmd: ScrcpyCommand): PreviewParts {
  return { head: `${cmd.bin} -s ${cmd.serial} `, args: cmd.args, line: commandPreview(cmd) };
}

export interface DevicePanelView {
  /** The device's alias, or null when the device is unknown. */
  alias: string | null;
  enabled: boolean;
  /** The entry is off but holds values: they are kept and say so. */
  showDisabledNote: boolean;
  groups: GroupView[];
  /** Null when the device has no connection id yet. */
  preview: PreviewParts | null;
  invalidCount: number;
}

/** A device without an entry counts as enabled: its first value makes an enabled entry. */
export function overrideSwitchOn(entry: unknown): boolean {
  return entry === undefined || overrideCounts(entry);
}

export function devicePanelView(config: AppConfig | null, device: Device | undefined, deviceId: string): DevicePanelView {
  const entry = entryOf(config?.overrides, deviceId);
  const values = isPlainObject(entry) ? entry.values : undefined;
  const enabled = overrideSwitchOn(entry);
  const merged = deviceParams(config, deviceId);
  const errors = validateParams(merged);
  const serial = connectionIdOf(device);
  return {
    alias: device ? device.alias : null,
    enabled,
    showDisabledNote: !enabled && overrideCount(values) > 0,
    groups: subsetGroups({ subset: DEVICE_SUBSET, values, fallback: globalParams(config), rules: merged }),
    preview: serial === null ? null : previewParts(scrcpyCommand(serial, merged, errors, overrideRefs(entry))),
    invalidCount: Object.keys(errors).length,
  };
}

export interface AppDialogView {
  enabled: boolean;
  showDisabledNote: boolean;
  groups: GroupView[];
}

export function appDialogView(config: AppConfig | null, packageName: string): AppDialogView {
  const entry = entryOf(config?.appParams, packageName);
  const values = isPlainObject(entry) ? entry.values : undefined;
  const enabled = isPlainObject(entry) && entry.enabled === true;
  return {
    enabled,
    showDisabledNote: !enabled && overrideCount(values) > 0,
    groups: subsetGroups({ subset: APP_SUBSET, values, fallback: globalParams(config), rules: null, hints: APP_HINTS }),
  };
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages (the DOM's WheelEvent.deltaMode). */
  deltaMode: number;
}

/**
 * The sideways scroll a wheel turn gives a one-line preview: the larger of the two deltas,
 * lines counted as 16 px and pages as one box width, clamped to the scroll range. Null when
 * the line fits its box (the page then scrolls as usual).
 */
export function wheelScroll(e: WheelInput, box: { scrollLeft: number; scrollWidth: number; clientWidth: number }): number | null {
  const max = box.scrollWidth - box.clientWidth;
  if (!(max > 1)) return null;
  const raw = Math.abs(e.deltaX) >= Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? box.clientWidth : 1;
  return Math.min(max, Math.max(0, box.scrollLeft + raw * unit));
}

/** Room kept under a focused field of a dialog, so that a list opening from it fits below. */
export const LIFT_ROOM = 220;

/** Whether focusing a field this close to the bottom of the dialog body should lift the body. */
export function needsLift(fieldBottom: number, bodyBottom: number): boolean {
  return bodyBottom - fieldBottom < LIFT_ROOM;
}
