// Moving cards by hand: a pointer drag on a card's handle or a keyboard pick-up (Space or Enter,
// the arrow keys, Space or Enter again). Both work on a copy of the shown order, announce what
// happens through a live region and save only a changed order. The page feeds in pointer
// positions and card boxes; no DOM is read here.
import { writable, get, type Readable } from 'svelte/store';
import { errorText } from '../../shared/errors';
import type { Translate } from '../../shared/i18n';
import { membershipSignature } from './order';

/** Pointer travel before a press on the handle becomes a drag. */
export const DRAG_THRESHOLD_PX = 5;
/** Distance from the scrolling box's edge at which the list scrolls while dragging. */
export const EDGE_SCROLL_ZONE_PX = 48;
/** Scroll step per animation frame near an edge. */
export const EDGE_SCROLL_STEP_PX = 12;

export interface PointerDrag {
  pointerId: number;
  startX: number;
  startY: number;
  /** Past the threshold: the card follows the pointer. */
  active: boolean;
  /** The card the dragged one will land before; null for the end. */
  dropBefore: string | null;
}

export interface ReorderSession {
  mode: 'pointer' | 'keyboard';
  id: string;
  startOrder: string[];
  order: string[];
  signature: string;
  pointer: PointerDrag | null;
}

export interface ReorderState {
  session: ReorderSession | null;
  saving: boolean;
  /** The order being saved, shown until the reply arrives. */
  savingOrder: string[] | null;
  /** Text of the last failed save; cleared by the next save. */
  error: string;
}

export interface CardBox {
  id: string;
  top: number;
  bottom: number;
}

/** Before the first other card whose vertical middle lies below the pointer; null: at the end. */
export function dropTarget(pointerY: number, others: readonly CardBox[]): string | null {
  for (const box of others) if ((box.top + box.bottom) / 2 > pointerY) return box.id;
  return null;
}

/** `order` with `id` taken out and put back before `before` (at the end for null). */
export function placeBefore(order: readonly string[], id: string, before: string | null): string[] {
  const rest = order.filter((x) => x !== id);
  const at = before === null ? -1 : rest.indexOf(before);
  if (at < 0) rest.push(id);
  else rest.splice(at, 0, id);
  return rest;
}

/** `order` with `id` moved by `delta` places, not past either end; null when it cannot move. */
export function moveBy(order: readonly string[], id: string, delta: number): string[] | null {
  const from = order.indexOf(id);
  if (from < 0) return null;
  const to = Math.min(order.length - 1, Math.max(0, from + delta));
  if (to === from) return null;
  const out = [...order];
  out.splice(from, 1);
  out.splice(to, 0, id);
  return out;
}

export const sameOrder = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Scroll step for a pointer at `y` in a box spanning top..bottom: up, down or none. */
export function edgeScrollDelta(y: number, top: number, bottom: number): number {
  if (y < top + EDGE_SCROLL_ZONE_PX) return -EDGE_SCROLL_STEP_PX;
  if (y > bottom - EDGE_SCROLL_ZONE_PX) return EDGE_SCROLL_STEP_PX;
  return 0;
}

export interface ReorderDeps {
  t: Translate;
  /** The ids in the order shown right now. */
  shownOrder(): string[];
  aliasOf(id: string): string;
  /** Whether a reorder may start (two cards or more, no rename open); saving is checked here. */
  mayStart(): boolean;
  /** Sends the order; rejects with the back end's error. */
  save(order: string[]): Promise<void>;
  announce(text: string): void;
  /** Puts the focus back on a card's handle once the page has drawn the new order. */
  focusHandle(id: string): Promise<void> | void;
}

export function createReorder(deps: ReorderDeps) {
  const state = writable<ReorderState>({ session: null, saving: false, savingOrder: null, error: '' });
  const { t } = deps;
  // While the page moves the focused card in the document the handle may lose focus for a
  // moment; that is not the user leaving it.
  let refocusing = 0;

  const session = () => get(state).session;
  const setSession = (s: ReorderSession | null) => state.update((st) => ({ ...st, session: s }));
  const position = (order: string[], id: string) => ({ alias: deps.aliasOf(id), index: order.indexOf(id) + 1, total: order.length });

  function begin(mode: ReorderSession['mode'], id: string, pointer: PointerDrag | null): boolean {
    if (get(state).saving || !deps.mayStart()) return false;
    const order = deps.shownOrder();
    if (!order.includes(id)) return false;
    setSession({ mode, id, startOrder: order, order, signature: membershipSignature(order), pointer });
    return true;
  }

  function cancel(announce: string | null): void {
    if (!session()) return;
    setSession(null);
    if (announce) deps.announce(announce);
  }

  async function commit(s: ReorderSession): Promise<void> {
    setSession(null);
    if (sameOrder(s.order, s.startOrder)) {
      if (s.mode === 'keyboard') deps.announce(t('device.sort.cancelled'));
      return;
    }
    state.update((st) => ({ ...st, saving: true, savingOrder: s.order, error: '' }));
    try {
      await deps.save(s.order);
      deps.announce(t('device.sort.dropped', position(s.order, s.id)));
    } catch (e) {
      state.update((st) => ({ ...st, error: errorText(t, e) }));
    } finally {
      state.update((st) => ({ ...st, saving: false, savingOrder: null }));
    }
    if (s.mode === 'keyboard') await refocus(s.id);
  }

  async function refocus(id: string): Promise<void> {
    refocusing++;
    try {
      await deps.focusHandle(id);
    } finally {
      refocusing--;
    }
  }

  /** A key on a card's handle; true when the page should swallow it. */
  function handleKey(id: string, key: string): boolean {
    const s = session();
    const mine = s !== null && s.mode === 'keyboard' && s.id === id;
    if (key === ' ' || key === 'Enter') {
      if (mine) {
        void commit(s);
        return true;
      }
      // Picking up another card drops the first without a word.
      if (s) cancel(null);
      if (begin('keyboard', id, null)) deps.announce(t('device.sort.grabbed', { alias: deps.aliasOf(id) }));
      return true;
    }
    if (!mine) return false;
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      const next = moveBy(s.order, id, key === 'ArrowUp' ? -1 : 1);
      if (next) {
        setSession({ ...s, order: next });
        deps.announce(t('device.sort.moved', position(next, id)));
        void refocus(id);
      }
      return true;
    }
    if (key === 'Escape') {
      cancel(t('device.sort.cancelled'));
      return true;
    }
    if (key === 'Tab') cancel(null);
    return false;
  }

  /** The handle lost the focus: a keyboard pick-up of it ends without saving. */
  function handleBlur(id: string): void {
    const s = session();
    if (refocusing > 0 || !s || s.mode !== 'keyboard' || s.id !== id) return;
    cancel(null);
  }

  /** A press on a handle; true when the page should capture the pointer. */
  function pointerDown(id: string, pointerId: number, button: number, x: number, y: number): boolean {
    if (button !== 0) return false;
    if (session()) cancel(null);
    return begin('pointer', id, { pointerId, startX: x, startY: y, active: false, dropBefore: null });
  }

  /**
   * The pointer moved; `others` are the boxes of the other cards in the shown order. Returns
   * whether the drag is active (the page then shows the card's copy under the pointer).
   */
  function pointerMove(pointerId: number, x: number, y: number, others: () => CardBox[]): boolean {
    const s = session();
    if (!s || !s.pointer || s.pointer.pointerId !== pointerId) return false;
    let p = s.pointer;
    if (!p.active) {
      if (Math.hypot(x - p.startX, y - p.startY) < DRAG_THRESHOLD_PX) return false;
      p = { ...p, active: true };
    }
    const before = dropTarget(y, others());
    const order = placeBefore(s.order, s.id, before);
    setSession({ ...s, order, pointer: { ...p, dropBefore: before } });
    return true;
  }

  function pointerUp(pointerId: number): void {
    const s = session();
    if (!s || !s.pointer || s.pointer.pointerId !== pointerId) return;
    if (!s.pointer.active) {
      setSession(null);
      return;
    }
    void commit(s);
  }

  function pointerCancel(pointerId: number): void {
    const s = session();
    if (s?.pointer && s.pointer.pointerId === pointerId) cancel(null);
  }

  /** The window lost focus: a drag ends without saving. */
  function windowBlur(): void {
    if (session()?.mode === 'pointer' && !get(state).saving) cancel(null);
  }

  /** Escape anywhere during a pointer drag. */
  function escape(): boolean {
    if (session()?.mode !== 'pointer') return false;
    cancel(t('device.sort.cancelled'));
    return true;
  }

  /** The saved devices changed; a reorder over a different set of devices ends. */
  function devicesChanged(ids: readonly string[]): void {
    const s = session();
    if (s && membershipSignature(ids) !== s.signature) cancel(t('device.sort.listChanged'));
  }

  /** The shown order of a running reorder or a save in flight; null otherwise. */
  function orderOverride(st: ReorderState): string[] | null {
    return st.session?.order ?? st.savingOrder;
  }

  return {
    state: state as Readable<ReorderState>,
    handleKey,
    handleBlur,
    pointerDown,
    pointerMove,
    pointerUp,
    pointerCancel,
    windowBlur,
    escape,
    devicesChanged,
    orderOverride,
  };
}

export type Reorder = ReturnType<typeof createReorder>;
