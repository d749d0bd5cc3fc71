import { describe, expect, it } from 'vitest';
import { ARROW_INSET, chooseSide, GAP, MARGIN, outOfView, placeTooltip, roomOn, type Box, type Placement, type Side } from './placement';

const viewport = { width: 1000, height: 700 };
const panel = { width: 200, height: 40 };
const box = (left: number, top: number, width = 40, height = 20): Box => ({ left, top, width, height });

describe('tooltip side', () => {
  const cases: { name: string; anchor: Box; placement: Placement; size?: { width: number; height: number }; side: Side }[] = [
    { name: 'room below: bottom', anchor: box(400, 300), placement: 'bottom', side: 'bottom' },
    { name: 'at the bottom edge: top', anchor: box(400, 660), placement: 'bottom', side: 'top' },
    { name: 'right placement with room: right', anchor: box(10, 300), placement: 'right', side: 'right' },
    { name: 'right placement at the right edge: bottom', anchor: box(900, 300), placement: 'right', side: 'bottom' },
    // A tall panel fits neither below nor above nor on the right of an anchor at the right edge.
    { name: 'right edge, no room below, above or right: left', anchor: box(900, 300), placement: 'bottom', size: { width: 200, height: 400 }, side: 'left' },
    { name: 'right placement, right edge, tall panel: left', anchor: box(900, 300), placement: 'right', size: { width: 200, height: 400 }, side: 'left' },
    // Nothing fits: the side with the most room wins (here the room above).
    { name: 'nothing fits: most room', anchor: box(480, 600, 40, 20), placement: 'bottom', size: { width: 990, height: 600 }, side: 'top' },
    { name: 'nothing fits, equal room right and left: the earlier preference', anchor: box(480, 420, 40, 20), placement: 'bottom', size: { width: 990, height: 600 }, side: 'right' },
    // Exactly enough room counts as room.
    { name: 'exact room below', anchor: box(400, 700 - GAP - MARGIN - 40 - 20), placement: 'bottom', side: 'bottom' },
    { name: 'one pixel short below', anchor: box(400, 700 - GAP - MARGIN - 40 - 19), placement: 'bottom', side: 'top' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(chooseSide(c.anchor, c.size ?? panel, viewport, c.placement)).toBe(c.side);
      expect(placeTooltip(c.anchor, c.size ?? panel, viewport, c.placement).side).toBe(c.side);
    });
  }

  it('room is the distance to the edge less the gap and the margin', () => {
    const a = box(100, 200, 50, 30);
    expect(roomOn('bottom', a, viewport)).toBe(700 - 230 - 16);
    expect(roomOn('top', a, viewport)).toBe(200 - 16);
    expect(roomOn('right', a, viewport)).toBe(1000 - 150 - 16);
    expect(roomOn('left', a, viewport)).toBe(100 - 16);
  });
});

describe('tooltip position', () => {
  it('centres below the anchor with the arrow at the anchor centre', () => {
    const p = placeTooltip(box(400, 300, 40, 20), panel, viewport);
    expect(p).toEqual({ side: 'bottom', left: 420 - 100, top: 320 + GAP, arrow: 100 });
  });

  it('above: the panel ends the gap above the anchor', () => {
    const p = placeTooltip(box(400, 660, 40, 20), panel, viewport);
    expect(p.top).toBe(660 - GAP - 40);
  });

  it('clamps to the margin at the left and right edges, the arrow following the anchor', () => {
    const left = placeTooltip(box(0, 300, 20, 20), panel, viewport);
    expect(left.left).toBe(MARGIN);
    expect(left.arrow).toBe(ARROW_INSET); // the anchor centre (10) is 2 px from the panel start
    const right = placeTooltip(box(960, 300, 40, 20), panel, viewport);
    expect(right.left).toBe(1000 - MARGIN - 200);
    expect(right.arrow).toBe(980 - right.left);
    const corner = placeTooltip(box(995, 300, 5, 20), panel, viewport);
    expect(corner.arrow).toBe(200 - ARROW_INSET);
  });

  it('flips to the left at the right edge, vertically centred and clamped', () => {
    const p = placeTooltip(box(950, 5, 40, 20), { width: 200, height: 690 }, viewport);
    expect(p.side).toBe('left');
    expect(p.left).toBe(950 - GAP - 200);
    expect(p.top).toBe(MARGIN);
    expect(p.arrow).toBe(15 - MARGIN < ARROW_INSET ? ARROW_INSET : 15 - MARGIN);
  });

  it('on the right: starts the gap after the anchor', () => {
    const p = placeTooltip(box(10, 300, 40, 20), panel, viewport, 'right');
    expect(p).toEqual({ side: 'right', left: 50 + GAP, top: 310 - 20, arrow: 20 });
  });

  it('a panel wider than the window starts at the margin', () => {
    expect(placeTooltip(box(400, 300), { width: 1200, height: 40 }, viewport).left).toBe(MARGIN);
  });
});

describe('anchor out of view', () => {
  const cases: [string, Box, boolean][] = [
    ['inside', box(10, 10), false],
    ['partly above', box(10, -10, 40, 20), false],
    ['scrolled above', box(10, -20, 40, 20), true],
    ['below', box(10, 700), true],
    ['left of', box(-40, 10, 40, 20), true],
    ['right of', box(1000, 10), true],
  ];
  for (const [name, anchor, out] of cases) it(name, () => expect(outOfView(anchor, viewport)).toBe(out));
});
