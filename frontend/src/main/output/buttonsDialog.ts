// The controller buttons dialog's rules: the keys on a chip's handle, the drag (threshold,
// drop target, drop), reset, and writing accepted preferences back. A change that would leave
// no enabled button is refused and changes nothing.
import {
  DEFAULT_ENABLED,
  controllerButtonIds,
  moveControllerButton,
  normalizeControllerPrefs,
  toggleControllerButton,
  type ControllerButtonId,
  type ControllerPrefs,
} from '../../shared/controllerButtons';
import type { AppConfig } from '../../shared/config';

export type Zone = 'enabled' | 'disabled';

export type ChangeResult =
  | { kind: 'none' }
  | { kind: 'refused' }
  | { kind: 'changed'; prefs: ControllerPrefs }
  /** A move within a column: `index` counts from 1 among `total` buttons of that column. */
  | { kind: 'moved'; prefs: ControllerPrefs; index: number; total: number };

export function zoneOf(prefs: ControllerPrefs, id: ControllerButtonId): Zone {
  return prefs.enabled.includes(id) ? 'enabled' : 'disabled';
}

/**
 * A key on a button's handle. Space or Enter toggles; ArrowRight disables an enabled button,
 * ArrowLeft enables a disabled one; ArrowUp and ArrowDown move it one place, never past an end.
 */
export function handleKey(prefs: ControllerPrefs, id: ControllerButtonId, key: string): ChangeResult {
  const zone = zoneOf(prefs, id);
  const toggles = key === ' ' || key === 'Enter' || (key === 'ArrowRight' && zone === 'enabled') || (key === 'ArrowLeft' && zone === 'disabled');
  if (toggles) {
    const next = toggleControllerButton(prefs, id);
    return next ? { kind: 'changed', prefs: next } : { kind: 'refused' };
  }
  if (key !== 'ArrowUp' && key !== 'ArrowDown') return { kind: 'none' };
  const column = prefs[zone];
  const from = column.indexOf(id);
  const to = key === 'ArrowUp' ? from - 1 : from + 1;
  if (from < 0 || to < 0 || to >= column.length) return { kind: 'none' };
  const next = moveControllerButton(prefs, id, zone, to);
  if (!next) return { kind: 'refused' };
  return { kind: 'moved', prefs: next, index: to + 1, total: column.length };
}

/** The enabled and disabled lists of the defaults; the other preferences stay. */
export function resetButtons(prefs: ControllerPrefs): ControllerPrefs {
  const enabled = [...DEFAULT_ENABLED];
  return { ...prefs, enabled, disabled: controllerButtonIds.filter((id) => !enabled.includes(id)) };
}

/** The configuration with accepted preferences, normalised, in its `controller` section. */
export function withControllerPrefs(cfg: AppConfig, prefs: ControllerPrefs): AppConfig {
  return { ...cfg, controller: normalizeControllerPrefs(prefs) };
}

// --- Drag ---

export const DRAG_THRESHOLD_PX = 5;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface DragState {
  id: ControllerButtonId;
  zone: Zone;
  pointerId: number;
  start: Point;
  active: boolean;
}

/** A drag starts pending on a primary-button press; other buttons start nothing. */
export function pressHandle(id: ControllerButtonId, zone: Zone, pointerId: number, button: number, at: Point): DragState | null {
  return button === 0 ? { id, zone, pointerId, start: at, active: false } : null;
}

/** A move of the drag's own pointer; the drag becomes active once it went more than 5 px. */
export function movePointer(drag: DragState, pointerId: number, at: Point): DragState {
  if (drag.active || pointerId !== drag.pointerId) return drag;
  const far = Math.hypot(at.x - drag.start.x, at.y - drag.start.y) > DRAG_THRESHOLD_PX;
  return far ? { ...drag, active: true } : drag;
}

/** What lies under the pointer, as found by the page (the chip and column the element belongs to). */
export interface Hit {
  chip: { id: ControllerButtonId; zone: Zone } | null;
  column: Zone | null;
  /** The dialog body's box, when the pointer is inside it. */
  body: Rect | null;
}

export interface ChipBox {
  id: ControllerButtonId;
  top: number;
  bottom: number;
}

export interface DropTarget {
  zone: Zone;
  /** The button the drop goes before, or null for the end of the column. */
  beforeId: ControllerButtonId | null;
  /** The place in the column once the dragged button has left it. */
  index: number;
}

/** The column the pointer points at: a chip's, else a column area's, else the body's half; else none. */
export function targetZone(hit: Hit, at: Point): Zone | null {
  if (hit.chip) return hit.chip.zone;
  if (hit.column) return hit.column;
  if (hit.body) return at.x < (hit.body.left + hit.body.right) / 2 ? 'enabled' : 'disabled';
  return null;
}

/**
 * The drop place within a column: before the first other chip whose vertical middle lies below
 * the pointer, else at the end. `chips` are the column's chips in order.
 */
export function dropTarget(zone: Zone, chips: readonly ChipBox[], dragged: ControllerButtonId, at: Point): DropTarget {
  const others = chips.filter((c) => c.id !== dragged);
  const index = others.findIndex((c) => (c.top + c.bottom) / 2 > at.y);
  if (index < 0) return { zone, beforeId: null, index: others.length };
  return { zone, beforeId: others[index].id, index };
}

/** The release of an active drag over a target; a drag without a target changes nothing. */
export function drop(prefs: ControllerPrefs, id: ControllerButtonId, target: DropTarget | null): ChangeResult {
  if (!target) return { kind: 'none' };
  const next = moveControllerButton(prefs, id, target.zone, target.index);
  if (!next) return { kind: 'refused' };
  const same = next.enabled.join() === prefs.enabled.join() && next.disabled.join() === prefs.disabled.join();
  return same ? { kind: 'none' } : { kind: 'changed', prefs: next };
}
