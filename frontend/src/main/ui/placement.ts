// Where a tooltip panel goes next to its anchor. Pure arithmetic over rectangles in CSS pixels
// of the window, so the rules are tested without a layout engine.

export type Side = 'bottom' | 'top' | 'right' | 'left';
export type Placement = 'bottom' | 'right';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface TooltipPosition {
  side: Side;
  left: number;
  top: number;
  /** Offset of the arrow's centre from the panel's left (top, bottom) or top (left, right) edge. */
  arrow: number;
}

/** Distance between anchor and panel. */
export const GAP = 8;
/** Closest a panel comes to a window edge. */
export const MARGIN = 8;
/** Closest the arrow comes to either end of the panel. */
export const ARROW_INSET = 10;

const ORDER: Record<Placement, readonly Side[]> = {
  bottom: ['bottom', 'top', 'right', 'left'],
  right: ['right', 'bottom', 'top', 'left'],
};

/** Room on each side: from the anchor to the window edge, less the gap and the margin. */
export function roomOn(side: Side, anchor: Box, viewport: Size): number {
  switch (side) {
    case 'bottom':
      return viewport.height - (anchor.top + anchor.height) - GAP - MARGIN;
    case 'top':
      return anchor.top - GAP - MARGIN;
    case 'right':
      return viewport.width - (anchor.left + anchor.width) - GAP - MARGIN;
    case 'left':
      return anchor.left - GAP - MARGIN;
  }
}

/** The first preferred side with room for the panel, else the side with the most room. */
export function chooseSide(anchor: Box, panel: Size, viewport: Size, placement: Placement = 'bottom'): Side {
  const order = ORDER[placement] ?? ORDER.bottom;
  let best = order[0];
  let bestRoom = -Infinity;
  for (const side of order) {
    const room = roomOn(side, anchor, viewport);
    const need = side === 'top' || side === 'bottom' ? panel.height : panel.width;
    if (room >= need) return side;
    if (room > bestRoom) {
      best = side;
      bestRoom = room;
    }
  }
  return best;
}

function clamp(value: number, min: number, max: number): number {
  // A panel larger than the window keeps its start edge at the margin.
  return Math.max(min, Math.min(value, max));
}

/**
 * The panel centred on the anchor along the chosen side, clamped to the margin from the
 * window edges, with its arrow at the anchor's centre but at least ARROW_INSET from its ends.
 */
export function placeTooltip(anchor: Box, panel: Size, viewport: Size, placement: Placement = 'bottom'): TooltipPosition {
  const side = chooseSide(anchor, panel, viewport, placement);
  const cx = anchor.left + anchor.width / 2;
  const cy = anchor.top + anchor.height / 2;
  let left: number;
  let top: number;
  let arrow: number;
  if (side === 'top' || side === 'bottom') {
    left = clamp(cx - panel.width / 2, MARGIN, viewport.width - MARGIN - panel.width);
    top = side === 'bottom' ? anchor.top + anchor.height + GAP : anchor.top - GAP - panel.height;
    arrow = arrowOffset(cx - left, panel.width);
  } else {
    top = clamp(cy - panel.height / 2, MARGIN, viewport.height - MARGIN - panel.height);
    left = side === 'right' ? anchor.left + anchor.width + GAP : anchor.left - GAP - panel.width;
    arrow = arrowOffset(cy - top, panel.height);
  }
  return { side, left, top, arrow };
}

function arrowOffset(offset: number, length: number): number {
  if (length <= 2 * ARROW_INSET) return length / 2;
  return clamp(offset, ARROW_INSET, length - ARROW_INSET);
}

/** True when no part of the anchor is inside the window (the tooltip then hides). */
export function outOfView(anchor: Box, viewport: Size): boolean {
  return (
    anchor.top + anchor.height <= 0 ||
    anchor.left + anchor.width <= 0 ||
    anchor.top >= viewport.height ||
    anchor.left >= viewport.width
  );
}
