// The keys of a menu button over a list box (the app list's and the devices' sort menus): the
// focus stays on the button, which names the highlighted option through
// aria-activedescendant; the arrows wrap, Enter or Space chooses, Escape closes back to the
// button and Tab closes and lets the focus move on.

export interface MenuState {
  open: boolean;
  /** The highlighted option while open. */
  active: number;
}

export type MenuEffect = 'none' | 'choose' | 'closeAndFocus' | 'close';

/**
 * One key on the menu (on its button while closed, in the list while open): the next state,
 * what the page does with it, and whether the key is swallowed.
 */
export function menuKey(
  st: MenuState,
  key: string,
  count: number,
  selected: number,
): { state: MenuState; effect: MenuEffect; handled: boolean } {
  const last = Math.max(0, count - 1);
  if (!st.open) {
    if (key === 'Enter' || key === ' ' || key === 'ArrowDown' || key === 'Home') {
      return { state: { open: true, active: key === 'Home' ? 0 : Math.max(0, selected) }, effect: 'none', handled: true };
    }
    if (key === 'ArrowUp' || key === 'End') return { state: { open: true, active: last }, effect: 'none', handled: true };
    return { state: st, effect: 'none', handled: false };
  }
  switch (key) {
    case 'ArrowDown':
      return { state: { open: true, active: st.active >= last ? 0 : st.active + 1 }, effect: 'none', handled: true };
    case 'ArrowUp':
      return { state: { open: true, active: st.active <= 0 ? last : st.active - 1 }, effect: 'none', handled: true };
    case 'Home':
      return { state: { open: true, active: 0 }, effect: 'none', handled: true };
    case 'End':
      return { state: { open: true, active: last }, effect: 'none', handled: true };
    case 'Enter':
    case ' ':
      return { state: { open: false, active: st.active }, effect: 'choose', handled: true };
    case 'Escape':
      return { state: { open: false, active: st.active }, effect: 'closeAndFocus', handled: true };
    case 'Tab':
      // Tab closes and lets the focus move on.
      return { state: { open: false, active: st.active }, effect: 'close', handled: false };
    default:
      return { state: st, effect: 'none', handled: false };
  }
}
