// The "Lock after" drop-down's decisions apart from the DOM: what each key does, and where
// its list opens and how tall it is.

export interface MenuState {
  open: boolean;
  /** The highlighted entry while open. */
  active: number;
}

export interface MenuOutcome {
  state: MenuState;
  /** The entry to choose. */
  choose?: number;
  /** The focus goes back to the drop-down's button. */
  focusButton?: boolean;
  /** The key was used here; its default action is prevented. */
  handled: boolean;
}

/**
 * One key on the drop-down. `current` is the index of the stored value (-1 when it is not
 * listed). Closed, Enter, Space, Down, Up, Home and End open it on the current entry, or when
 * there is none on the first (on the last for Up and End). Open, Down and Up move with
 * wrap-around, Home and End jump, Enter and Space choose, Escape closes back to the button and
 * Tab closes and lets the focus move on.
 */
export function lockAfterKey(st: MenuState, key: string, count: number, current: number): MenuOutcome {
  const last = count - 1;
  if (count <= 0) return { state: st, handled: false };
  if (!st.open) {
    const listed = current >= 0 && current < count;
    switch (key) {
      case 'Enter':
      case ' ':
      case 'ArrowDown':
      case 'Home':
        return { state: { open: true, active: listed ? current : 0 }, handled: true };
      case 'ArrowUp':
      case 'End':
        return { state: { open: true, active: listed ? current : last }, handled: true };
      default:
        return { state: st, handled: false };
    }
  }
  const move = (active: number): MenuOutcome => ({ state: { open: true, active }, handled: true });
  switch (key) {
    case 'ArrowDown':
      return move(st.active < 0 || st.active >= last ? 0 : st.active + 1);
    case 'ArrowUp':
      return move(st.active <= 0 ? last : st.active - 1);
    case 'Home':
      return move(0);
    case 'End':
      return move(last);
    case 'Enter':
    case ' ':
      return { state: { open: false, active: st.active }, choose: st.active, handled: true };
    case 'Escape':
      return { state: { open: false, active: st.active }, focusButton: true, handled: true };
    case 'Tab':
      return { state: { open: false, active: st.active }, handled: false };
    default:
      return { state: st, handled: false };
  }
}

/** Below this much room the list prefers to open upwards, when there is more room there. */
export const PREFERRED_ROOM = 160;
/** The list never shrinks below this, even when the room is smaller. */
export const MIN_LIST_HEIGHT = 76;

/**
 * Places the list: upwards when the room below is less than the smaller of its content
 * height and the preferred room while the room above is larger; its height is the content's,
 * limited to the room taken but never below the minimum.
 */
export function placeLockAfterList(below: number, above: number, contentHeight: number): { up: boolean; height: number } {
  const up = below < Math.min(contentHeight, PREFERRED_ROOM) && above > below;
  const room = up ? above : below;
  return { up, height: Math.min(contentHeight, Math.max(room, MIN_LIST_HEIGHT)) };
}
