// The sort menu: a combo-box button over a list box of the four modes. Choosing the current
// directed mode again flips its direction. The list's placement is here (the keys are in
// ui/menuKey.ts) so the component only wires events.
import type { DeviceList } from '../../shared/config';
import { directionOf, normalizeSortMode, type DirectedMode, type Direction, type SortMode } from './order';

export interface SortOption {
  mode: SortMode;
  labelKey: string;
  /** The direction of a directed mode; null for the manual order. */
  direction: Direction | null;
}

export const directionKey = (d: Direction) => (d === 'desc' ? 'device.sort.descending' : 'device.sort.ascending');

export function sortOptions(list: Pick<DeviceList, 'directions'> | null | undefined): SortOption[] {
  const directed = (mode: DirectedMode): SortOption => ({ mode, labelKey: `device.sort.${mode}`, direction: directionOf(list, mode) });
  return [{ mode: 'manual', labelKey: 'device.sort.manual', direction: null }, directed('status'), directed('name'), directed('lastConnected')];
}

/** What choosing a mode asks of the back end; null when nothing is to be sent. */
export type SortChoice =
  | { command: 'set_device_sort_mode'; args: { mode: SortMode } }
  | { command: 'set_device_sort_direction'; args: { mode: DirectedMode; direction: Direction } };

export function sortChoice(list: Pick<DeviceList, 'sortMode' | 'directions'> | null | undefined, mode: SortMode): SortChoice | null {
  const current = normalizeSortMode(list?.sortMode);
  if (mode !== current) return { command: 'set_device_sort_mode', args: { mode } };
  if (mode === 'manual') return null;
  const direction: Direction = directionOf(list, mode) === 'asc' ? 'desc' : 'asc';
  return { command: 'set_device_sort_direction', args: { mode, direction } };
}

export const MENU_EDGE_GAP_PX = 12;
export const MENU_FLIP_BELOW_PX = 160;
export const MENU_MIN_HEIGHT_PX = 76;

/**
 * Where the list opens: downward unless the room below (less the gap) is smaller than both
 * the list and 160 px and the room above is larger; its height is capped to the room on that
 * side but never below 76 px.
 */
export function menuPlacement(roomBelow: number, roomAbove: number, listHeight: number): { up: boolean; maxHeight: number } {
  const below = roomBelow - MENU_EDGE_GAP_PX;
  const above = roomAbove - MENU_EDGE_GAP_PX;
  const up = below < listHeight && below < MENU_FLIP_BELOW_PX && above > below;
  return { up, maxHeight: Math.max(MENU_MIN_HEIGHT_PX, up ? above : below) };
}
