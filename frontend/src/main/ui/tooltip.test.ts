// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { TOOLTIP_LAYER_ID } from './layers';
import { createTooltipController, type TooltipController } from './tooltip';

let controller: TooltipController;
let panel: HTMLElement;
let text: HTMLElement;

function rect(left: number, top: number, width: number, height: number): DOMRect {
  return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
}

/** A wrapper with one button inside, at the given place. */
function anchor(at = rect(100, 100, 40, 20)): HTMLElement {
  const el = document.createElement('div');
  const b = document.createElement('button');
  b.textContent = 'go';
  el.append(b);
  el.getBoundingClientRect = () => at;
  document.body.append(el);
  return el;
}

const fire = (el: EventTarget, type: string, init: EventInit = {}) => el.dispatchEvent(new Event(type, { bubbles: true, ...init }));
const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  document.body.replaceChildren();
  controller = createTooltipController({ delayMs: 400, refreshMs: 250 });
  panel = document.createElement('div');
  panel.id = TOOLTIP_LAYER_ID;
  text = document.createElement('span');
  panel.append(text);
  panel.getBoundingClientRect = () => rect(0, 0, 120, 30);
  document.body.append(panel);
  controller.attachPanel(panel, text);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('tooltip showing', () => {
  it('shows after the pointer rested 400 ms, then places the panel on the next frame', () => {
    const el = anchor();
    controller.action(el, { text: 'Hello' });
    fire(el, 'pointerenter', { bubbles: false });
    vi.advanceTimersByTime(399);
    expect(controller.shownFor()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(controller.shownFor()).toBe(el);
    expect(text.textContent).toBe('Hello');
    expect(get(controller.view)).toMatchObject({ visible: true, placed: false });
    vi.advanceTimersToNextFrame();
    // Centred below the anchor (centre x 120), 8 px gap.
    expect(get(controller.view)).toEqual({ visible: true, placed: true, side: 'bottom', left: 60, top: 128, arrow: 60 });
  });

  it('leaving before the delay shows nothing', () => {
    const el = anchor();
    controller.action(el, { text: 'Hello' });
    fire(el, 'pointerenter', { bubbles: false });
    vi.advanceTimersByTime(200);
    fire(el, 'pointerleave', { bubbles: false });
    vi.advanceTimersByTime(1000);
    expect(controller.shownFor()).toBeNull();
  });

  it('an empty text never shows and sets no description', () => {
    const el = anchor();
    controller.action(el, { text: '' });
    fire(el, 'pointerenter', { bubbles: false });
    vi.advanceTimersByTime(1000);
    expect(controller.shownFor()).toBeNull();
    expect(el.hasAttribute('aria-describedby')).toBe(false);
  });

  it('keyboard focus shows at once; focus after a pointer press does not', () => {
    const el = anchor();
    controller.action(el, { text: 'Hello' });
    const button = el.querySelector('button')!;
    fire(button, 'pointerdown');
    button.focus();
    expect(controller.shownFor()).toBeNull();
    button.blur();
    key('Tab');
    button.focus();
    expect(controller.shownFor()).toBe(el);
  });

  it('the placement "right" prefers the right side', () => {
    const el = anchor(rect(10, 300, 40, 20));
    controller.action(el, { text: 'Devices', placement: 'right' });
    key('Tab');
    el.querySelector('button')!.focus();
    vi.advanceTimersToNextFrame();
    expect(get(controller.view)).toMatchObject({ side: 'right', left: 58, top: 295 });
  });

  it('near the right edge with no room below, above or to the right the panel flips to the left', () => {
    const el = anchor(rect(980, 300, 30, 20));
    panel.getBoundingClientRect = () => rect(0, 0, 200, 700);
    controller.action(el, { text: 'a long text' });
    key('Tab');
    el.querySelector('button')!.focus();
    vi.advanceTimersToNextFrame();
    expect(get(controller.view)).toMatchObject({ side: 'left', left: 980 - 8 - 200 });
  });
});

describe('tooltip hiding', () => {
  function shown(): HTMLElement {
    const el = anchor();
    controller.action(el, { text: 'Hello' });
    fire(el, 'pointerenter', { bubbles: false });
    vi.advanceTimersByTime(400);
    vi.advanceTimersToNextFrame();
    expect(controller.shownFor()).toBe(el);
    return el;
  }

  const cases: [string, (el: HTMLElement) => void][] = [
    ['pointer leaves', (el) => fire(el, 'pointerleave', { bubbles: false })],
    ['pointer press on the element', (el) => fire(el, 'pointerdown')],
    ['pointer press anywhere in the window', () => fire(document.body, 'pointerdown')],
    ['Escape', () => key('Escape')],
    ['element removed from the page', (el) => {
      el.remove();
      vi.advanceTimersByTime(250);
      vi.advanceTimersToNextFrame();
    }],
    ['element scrolled out of the window', (el) => {
      el.getBoundingClientRect = () => rect(100, -60, 40, 20);
      fire(window, 'scroll', { bubbles: false });
      vi.advanceTimersToNextFrame();
    }],
  ];
  for (const [name, act] of cases) {
    it(name, () => {
      const el = shown();
      act(el);
      expect(controller.shownFor()).toBeNull();
      expect(get(controller.view).visible).toBe(false);
    });
  }

  it('focus leaving the element hides it; the pointer leaving while keyboard focus stays does not', () => {
    const el = anchor();
    const outside = document.createElement('button');
    document.body.append(outside);
    controller.action(el, { text: 'Hello' });
    key('Tab');
    el.querySelector('button')!.focus();
    fire(el, 'pointerleave', { bubbles: false });
    expect(controller.shownFor()).toBe(el);
    outside.focus();
    expect(controller.shownFor()).toBeNull();
  });

  it('follows a moving anchor on the periodic refresh', () => {
    const el = shown();
    el.getBoundingClientRect = () => rect(300, 200, 40, 20);
    vi.advanceTimersByTime(250);
    vi.advanceTimersToNextFrame();
    expect(get(controller.view)).toMatchObject({ left: 260, top: 228 });
  });

  it('a new text while shown replaces the text; an empty one hides', () => {
    const el = anchor();
    const a = controller.action(el, { text: 'one' });
    key('Tab');
    el.querySelector('button')!.focus();
    a.update({ text: 'two' });
    expect(text.textContent).toBe('two');
    a.update({ text: '' });
    expect(controller.shownFor()).toBeNull();
  });

  it('destroying the action hides its tooltip and cancels a pending one', () => {
    const el = anchor();
    const a = controller.action(el, { text: 'one' });
    fire(el, 'pointerenter', { bubbles: false });
    a.destroy();
    vi.advanceTimersByTime(1000);
    expect(controller.shownFor()).toBeNull();
  });
});

describe('tooltip description', () => {
  it('points the element and its first focusable descendant at the layer, keeping existing references', () => {
    const el = anchor();
    const a = controller.action(el, { text: 'Hello' });
    expect(el.getAttribute('aria-describedby')).toBe(TOOLTIP_LAYER_ID);
    expect(el.querySelector('button')!.getAttribute('aria-describedby')).toBe(TOOLTIP_LAYER_ID);
    a.destroy();
    expect(el.hasAttribute('aria-describedby')).toBe(false);
    expect(el.querySelector('button')!.hasAttribute('aria-describedby')).toBe(false);

    const own = anchor();
    own.setAttribute('aria-describedby', 'mine');
    controller.action(own, { text: 'Hello' }).destroy();
    expect(own.getAttribute('aria-describedby')).toBe('mine');
  });
});
