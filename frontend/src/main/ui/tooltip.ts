// The main window's tooltips: one panel in the tooltip layer, shown for one anchor at a time.
// The `tooltip` action marks an anchor; the controller decides when the panel shows and hides
// and where it goes. The text is written as text into the layer's panel, never as markup.
import { writable, type Readable } from 'svelte/store';
import { firstFocusable } from './focus';
import { TOOLTIP_LAYER_ID } from './layers';
import { outOfView, placeTooltip, type Placement, type Side } from './placement';

export interface TooltipOptions {
  /** The text; empty means no tooltip. */
  text: string;
  /** Preferred side: below, or to the right (the collapsed sidebar). */
  placement?: Placement;
}

export interface TooltipView {
  visible: boolean;
  /** False until the panel was measured and placed; the layer keeps it invisible until then. */
  placed: boolean;
  side: Side;
  left: number;
  top: number;
  arrow: number;
}

export interface TooltipTiming {
  /** Pointer rest before the panel shows. */
  delayMs: number;
  /** Position refresh while shown, for anchors that move without a scroll or resize event. */
  refreshMs: number;
}

const HIDDEN: TooltipView = { visible: false, placed: false, side: 'bottom', left: 0, top: 0, arrow: 0 };

interface Anchor {
  node: HTMLElement;
  text: string;
  placement: Placement;
  /** The elements whose aria-describedby this action set (and so removes again). */
  described: HTMLElement[];
}

export function createTooltipController(timing: TooltipTiming = { delayMs: 400, refreshMs: 250 }) {
  const view = writable<TooltipView>(HIDDEN);
  let panel: HTMLElement | null = null;
  let textNode: HTMLElement | null = null;
  let current: Anchor | null = null;
  let pending: { anchor: Anchor; timer: ReturnType<typeof setTimeout> } | null = null;
  let frame: number | null = null;
  let refresh: ReturnType<typeof setInterval> | null = null;
  let resizeObserver: ResizeObserver | null = null;
  // The last input was a key (focus then counts as keyboard focus) or a pointer press.
  let keyboardModality = false;
  let windowHooked = false;

  const raf = (cb: () => void): number =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number);
  const cancelRaf = (id: number): void =>
    typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id as unknown as ReturnType<typeof setTimeout>);

  function hookWindow(): void {
    if (windowHooked || typeof window === 'undefined') return;
    windowHooked = true;
    window.addEventListener(
      'keydown',
      (e) => {
        keyboardModality = true;
        if (e.key === 'Escape') hide();
      },
      true,
    );
    window.addEventListener(
      'pointerdown',
      () => {
        keyboardModality = false;
        cancelPending();
        hide();
      },
      true,
    );
    window.addEventListener('scroll', schedule, true);
    window.addEventListener('resize', schedule);
  }

  function keyboardFocusWithin(node: HTMLElement): boolean {
    const active = document.activeElement;
    return keyboardModality && active !== null && node.contains(active);
  }

  function cancelPending(): void {
    if (!pending) return;
    clearTimeout(pending.timer);
    pending = null;
  }

  function show(anchor: Anchor): void {
    cancelPending();
    if (anchor.text === '') return;
    const again = current === anchor;
    current = anchor;
    if (textNode) textNode.textContent = anchor.text;
    if (!again) {
      view.set({ ...HIDDEN, visible: true });
      stopFollowing();
      refresh = setInterval(schedule, timing.refreshMs);
      if (typeof ResizeObserver === 'function') {
        resizeObserver = new ResizeObserver(schedule);
        resizeObserver.observe(anchor.node);
      }
    }
    schedule();
  }

  function stopFollowing(): void {
    if (refresh !== null) clearInterval(refresh);
    refresh = null;
    resizeObserver?.disconnect();
    resizeObserver = null;
    if (frame !== null) cancelRaf(frame);
    frame = null;
  }

  function hide(): void {
    if (!current) return;
    current = null;
    stopFollowing();
    view.set(HIDDEN);
  }

  function schedule(): void {
    if (!current || frame !== null) return;
    frame = raf(() => {
      frame = null;
      reposition();
    });
  }

  /** Measures anchor and panel now and places the panel; hides it when the anchor left the page or the window. */
  function reposition(): void {
    if (!current) return;
    const node = current.node;
    if (!node.isConnected) return hide();
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    const r = node.getBoundingClientRect();
    const box = { left: r.left, top: r.top, width: r.width, height: r.height };
    if (outOfView(box, viewport)) return hide();
    const p = panel?.getBoundingClientRect();
    const pos = placeTooltip(box, { width: p?.width ?? 0, height: p?.height ?? 0 }, viewport, current.placement);
    view.set({ visible: true, placed: true, ...pos });
  }

  function describe(anchor: Anchor): void {
    if (anchor.text === '') {
      undescribe(anchor);
      return;
    }
    if (anchor.described.length > 0) return;
    for (const el of [anchor.node, firstFocusable(anchor.node)]) {
      if (el && !el.hasAttribute('aria-describedby')) {
        el.setAttribute('aria-describedby', TOOLTIP_LAYER_ID);
        anchor.described.push(el);
      }
    }
  }

  function undescribe(anchor: Anchor): void {
    for (const el of anchor.described) if (el.getAttribute('aria-describedby') === TOOLTIP_LAYER_ID) el.removeAttribute('aria-describedby');
    anchor.described = [];
  }

  /** Svelte action: `use:tooltip={{ text, placement }}`. */
  function action(node: HTMLElement, options: TooltipOptions) {
    hookWindow();
    const anchor: Anchor = { node, text: options?.text ?? '', placement: options?.placement ?? 'bottom', described: [] };
    describe(anchor);

    const onEnter = () => {
      if (anchor.text === '' || current === anchor) return;
      cancelPending();
      pending = { anchor, timer: setTimeout(() => show(anchor), timing.delayMs) };
    };
    const onLeave = () => {
      if (pending?.anchor === anchor) cancelPending();
      if (current === anchor && !keyboardFocusWithin(node)) hide();
    };
    const onFocusIn = () => {
      if (keyboardFocusWithin(node)) show(anchor);
    };
    const onFocusOut = (e: FocusEvent) => {
      const next = e.relatedTarget;
      if (next instanceof Node && node.contains(next)) return;
      if (pending?.anchor === anchor) cancelPending();
      if (current === anchor) hide();
    };
    const onPress = () => {
      if (pending?.anchor === anchor) cancelPending();
      if (current === anchor) hide();
    };
    node.addEventListener('pointerenter', onEnter);
    node.addEventListener('pointerleave', onLeave);
    node.addEventListener('focusin', onFocusIn);
    node.addEventListener('focusout', onFocusOut);
    node.addEventListener('pointerdown', onPress);

    return {
      update(next: TooltipOptions) {
        anchor.text = next?.text ?? '';
        anchor.placement = next?.placement ?? 'bottom';
        describe(anchor);
        if (current !== anchor) return;
        if (anchor.text === '') hide();
        else show(anchor);
      },
      destroy() {
        node.removeEventListener('pointerenter', onEnter);
        node.removeEventListener('pointerleave', onLeave);
        node.removeEventListener('focusin', onFocusIn);
        node.removeEventListener('focusout', onFocusOut);
        node.removeEventListener('pointerdown', onPress);
        if (pending?.anchor === anchor) cancelPending();
        if (current === anchor) hide();
        undescribe(anchor);
      },
    };
  }

  /** The layer registers its panel (measured for placement) and the element that holds the text. */
  function attachPanel(panelEl: HTMLElement | null, textEl: HTMLElement | null): void {
    panel = panelEl;
    textNode = textEl;
    if (textNode && current) textNode.textContent = current.text;
  }

  return {
    view: view as Readable<TooltipView>,
    action,
    attachPanel,
    hide,
    /** For tests: the anchor element shown now, or null. */
    shownFor: (): HTMLElement | null => current?.node ?? null,
  };
}

export type TooltipController = ReturnType<typeof createTooltipController>;

let shared: TooltipController | null = null;

/** The window's one controller, made on first use. */
export function tooltipController(): TooltipController {
  shared ??= createTooltipController();
  return shared;
}

/** Svelte action over the window's controller. */
export function tooltip(node: HTMLElement, options: TooltipOptions) {
  return tooltipController().action(node, options);
}
