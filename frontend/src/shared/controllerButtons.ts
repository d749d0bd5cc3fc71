// The controller button table and the controller preferences, shared by the controller window
// and the main window's settings. Every known id stands exactly once in `enabled` or
// `disabled`, and `enabled` is never empty.

export type ControllerButtonId =
  | 'home'
  | 'back'
  | 'menu'
  | 'screenshot'
  | 'volumeUp'
  | 'volumeDown'
  | 'mute'
  | 'power'
  | 'recents';

export type Dock = 'left' | 'right' | 'bottom';

export interface ControllerButton {
  id: ControllerButtonId;
  labelKey: string;
  action: 'key' | 'screenshot';
  keyCode: number | null;
}

export const controllerButtons: readonly ControllerButton[] = [
  { id: 'home', labelKey: 'controller.button.home', action: 'key', keyCode: 3 },
  { id: 'back', labelKey: 'controller.button.back', action: 'key', keyCode: 4 },
  { id: 'menu', labelKey: 'controller.button.menu', action: 'key', keyCode: 82 },
  { id: 'screenshot', labelKey: 'controller.button.screenshot', action: 'screenshot', keyCode: null },
  { id: 'volumeUp', labelKey: 'controller.button.volumeUp', action: 'key', keyCode: 24 },
  { id: 'volumeDown', labelKey: 'controller.button.volumeDown', action: 'key', keyCode: 25 },
  { id: 'mute', labelKey: 'controller.button.mute', action: 'key', keyCode: 164 },
  { id: 'power', labelKey: 'controller.button.power', action: 'key', keyCode: 26 },
  { id: 'recents', labelKey: 'controller.button.recents', action: 'key', keyCode: 187 },
];

export const controllerButtonIds: readonly ControllerButtonId[] = controllerButtons.map((b) => b.id);

export const docks: { value: Dock; labelKey: string; shortKey: string }[] = [
  { value: 'left', labelKey: 'controller.dock.left', shortKey: 'controller.dock.leftShort' },
  { value: 'right', labelKey: 'controller.dock.right', shortKey: 'controller.dock.rightShort' },
  { value: 'bottom', labelKey: 'controller.dock.bottom', shortKey: 'controller.dock.bottomShort' },
];

export interface ControllerPrefs {
  autoShow: boolean;
  dock: Dock;
  enabled: ControllerButtonId[];
  disabled: ControllerButtonId[];
}

export const DEFAULT_ENABLED: readonly ControllerButtonId[] = controllerButtonIds.slice(0, 8);

export function defaultControllerPrefs(): ControllerPrefs {
  return { autoShow: false, dock: 'left', enabled: [...DEFAULT_ENABLED], disabled: ['recents'] };
}

function isKnown(v: unknown): v is ControllerButtonId {
  return typeof v === 'string' && (controllerButtonIds as readonly string[]).includes(v);
}

export function findControllerButton(id: string): ControllerButton | undefined {
  return controllerButtons.find((b) => b.id === id);
}

export function normalizeControllerPrefs(value: unknown): ControllerPrefs {
  const src = typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const dock: Dock = src.dock === 'left' || src.dock === 'right' || src.dock === 'bottom' ? src.dock : 'left';
  const autoShow = src.autoShow === true;
  const taken = new Set<ControllerButtonId>();
  let enabled: ControllerButtonId[] = [];
  for (const id of Array.isArray(src.enabled) ? src.enabled : []) {
    if (isKnown(id) && !taken.has(id)) {
      taken.add(id);
      enabled.push(id);
    }
  }
  if (enabled.length === 0) {
    enabled = [...DEFAULT_ENABLED];
    enabled.forEach((id) => taken.add(id));
  }
  const disabled: ControllerButtonId[] = [];
  for (const id of Array.isArray(src.disabled) ? src.disabled : []) {
    if (isKnown(id) && !taken.has(id)) {
      taken.add(id);
      disabled.push(id);
    }
  }
  for (const id of controllerButtonIds) {
    if (!taken.has(id)) {
      taken.add(id);
      disabled.push(id);
    }
  }
  return { autoShow, dock, enabled, disabled };
}

export function toggleControllerButton(prefs: ControllerPrefs, id: ControllerButtonId): ControllerPrefs | null {
  if (prefs.enabled.includes(id)) {
    if (prefs.enabled.length <= 1) return null;
    return {
      ...prefs,
      enabled: prefs.enabled.filter((x) => x !== id),
      disabled: [...prefs.disabled.filter((x) => x !== id), id],
    };
  }
  return {
    ...prefs,
    enabled: [...prefs.enabled, id],
    disabled: prefs.disabled.filter((x) => x !== id),
  };
}

export function moveControllerButton(
  prefs: ControllerPrefs,
  id: ControllerButtonId,
  zone: 'enabled' | 'disabled',
  index: number,
): ControllerPrefs | null {
  if (zone === 'disabled' && prefs.enabled.length === 1 && prefs.enabled[0] === id) return null;
  const enabled = prefs.enabled.filter((x) => x !== id);
  const disabled = prefs.disabled.filter((x) => x !== id);
  const target = zone === 'enabled' ? enabled : disabled;
  const at = Math.max(0, Math.min(Number.isFinite(index) ? Math.trunc(index) : target.length, target.length));
  target.splice(at, 0, id);
  return { ...prefs, enabled, disabled };
}

export function enabledButtonCount(prefs: ControllerPrefs): number {
  return prefs.enabled.length;
}
