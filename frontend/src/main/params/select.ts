// The select control's decisions, apart from the DOM: where its list opens and how tall it
// is, and what each key does to the list (moving, choosing, closing, type-ahead).

/** Kept free between the list and the window edge. */
export const EDGE_GAP = 12;
/** Below this much room the list prefers the other side, if that side has more. */
export const PREFERRED_ROOM = 220;
/** The list never shrinks below this, even when the room is smaller. */
export const MIN_LIST_HEIGHT = 76;
/** Characters typed closer together than this build one type-ahead prefix. */
export const TYPE_AHEAD_MS = 700;

export interface ListPlacement {
  up: boolean;
  height: number;
}

/**
 * Places the list: downward unless the room below is smaller than both the list and the
 * preferred room while the room above is larger. `below` and `above` are the distances from
 * the button to the edges of its room (`roomAround`); the height is the list's own, capped by
 * the room taken.
 */
export function placeList(below: number, above: number, listHeight: number): ListPlacement {
  const roomBelow = below - EDGE_GAP;
  const roomAbove = above - EDGE_GAP;
  const up = roomBelow < listHeight && roomBelow < PREFERRED_ROOM && roomAbove > roomBelow;
  const room = up ? roomAbove : roomBelow;
  return { up, height: Math.min(listHeight, Math.max(room, MIN_LIST_HEIGHT)) };
}

export interface VerticalBox {
  top: number;
  bottom: number;
}

/**
 * The room above and below the button that a list can use: up to the window's edges, or to
 * the edges of the box that clips the list (a scrolling dialog body) where those come first.
 */
export function roomAround(button: VerticalBox, clip: VerticalBox | null, windowHeight: number): { below: number; above: number } {
  const bottom = Math.min(clip ? clip.bottom : windowHeight, windowHeight);
  const top = Math.max(clip ? clip.top : 0, 0);
  return { below: bottom - button.bottom, above: button.top - top };
}

export interface SelectState {
  open: boolean;
  /** The option the list marks as current, -1 for none. */
  active: number;
  prefix: string;
  lastTypedAt: number;
}

export function closedState(): SelectState {
  return { open: false, active: -1, prefix: '', lastTypedAt: -Infinity };
}

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

export interface KeyOutcome {
  state: SelectState;
  /** The option to send as the new value. */
  choose?: number;
  /** The focus goes back to the button (the list closed by Escape). */
  focusButton?: boolean;
  /** The key was used here and its default action is to be prevented. */
  handled: boolean;
}

function isPrintable(e: KeyInput): boolean {
  return e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey;
}

/**
 * Type-ahead: a character within the pause extends the prefix, otherwise starts a new one;
 * the search starts at the current option, or at the next one for a one-character prefix, so
 * pressing the same letter again walks through the options starting with it.
 */
export function typeAhead(state: SelectState, ch: string, labels: readonly string[], now: number): SelectState {
  const prefix = (now - state.lastTypedAt <= TYPE_AHEAD_MS ? state.prefix : '') + ch;
  const next = { ...state, prefix, lastTypedAt: now };
  const n = labels.length;
  if (n === 0) return next;
  const wanted = prefix.toLowerCase();
  const start = prefix.length === 1 ? state.active + 1 : Math.max(state.active, 0);
  for (let i = 0; i < n; i++) {
    const idx = (((start + i) % n) + n) % n;
    if (labels[idx].toLowerCase().startsWith(wanted)) return { ...next, active: idx };
  }
  return next;
}

/**
 * One key press on the select. `chosen` is the index of the option the value names (-1 for
 * none); the list opens on it, except that ArrowUp and End open on the last option.
 */
export function selectKey(state: SelectState, e: KeyInput, labels: readonly string[], chosen: number, now: number): KeyOutcome {
  const n = labels.length;
  const last = n - 1;
  const startAt = chosen >= 0 && chosen < n ? chosen : n > 0 ? 0 : -1;
  if (!state.open) {
    const open = (active: number): KeyOutcome => ({ state: { ...state, open: true, active, prefix: '' }, handled: true });
    switch (e.key) {
      case 'Enter':
      case ' ':
      case 'ArrowDown':
        return open(startAt);
      case 'Home':
        return open(n > 0 ? 0 : -1);
      case 'ArrowUp':
      case 'End':
        return open(last);
    }
    if (!isPrintable(e)) return { state, handled: false };
    const typed = typeAhead({ ...state, open: true, active: chosen }, e.key, labels, now);
    return { state: { ...typed, active: typed.active >= 0 ? typed.active : startAt }, handled: true };
  }
  const move = (active: number): KeyOutcome => ({ state: { ...state, active }, handled: true });
  switch (e.key) {
    case 'ArrowDown':
      return n === 0 ? move(-1) : move(state.active < 0 ? 0 : (state.active + 1) % n);
    case 'ArrowUp':
      return n === 0 ? move(-1) : move(state.active < 0 ? last : (state.active - 1 + n) % n);
    case 'Home':
      return move(n > 0 ? 0 : -1);
    case 'End':
      return move(last);
    case 'Enter':
    case ' ': {
      const out: KeyOutcome = { state: closedState(), handled: true };
      if (state.active >= 0 && state.active < n) out.choose = state.active;
      return out;
    }
    case 'Escape':
      return { state: closedState(), focusButton: true, handled: true };
    case 'Tab':
      // Closes, and the focus moves on as Tab would move it.
      return { state: closedState(), handled: false };
  }
  if (!isPrintable(e)) return { state, handled: false };
  return { state: typeAhead(state, e.key, labels, now), handled: true };
}
