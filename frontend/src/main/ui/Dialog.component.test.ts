// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Harness from './DialogHarness.test-support.svelte';
import { stubAnimations } from '../dom.test-support';
import { MODAL_LAYER_ID } from './layers';

beforeAll(stubAnimations);

let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;
let closes = 0;

function open(layer = true) {
  component = mount(Harness, { target, props: { onclose: () => closes++, layer } });
  flushSync();
  const opener = target.querySelector<HTMLButtonElement>('.opener')!;
  opener.focus();
  opener.click();
  flushSync();
  return opener;
}

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const backdrop = () => document.querySelector<HTMLElement>('.backdrop')!;

beforeEach(() => {
  closes = 0;
  document.body.replaceChildren();
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

describe('Dialog', () => {
  it('opens in the modal layer, named by its title, with the focus on the first body element', () => {
    open();
    const d = dialog()!;
    expect(d.closest(`#${MODAL_LAYER_ID}`)).not.toBeNull();
    expect(d.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(d.getAttribute('aria-labelledby')!)!.textContent).toBe('Rename');
    expect(document.activeElement?.className).toBe('first');
  });

  it('Escape closes it and the focus returns to the opener', async () => {
    const opener = open();
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    expect(closes).toBe(1);
    expect(document.activeElement).toBe(opener);
    await vi.waitFor(() => expect(dialog()).toBeNull());
  });

  const backdropCases: [string, () => HTMLElement, () => HTMLElement, number][] = [
    ['press and click on the backdrop close it', backdrop, backdrop, 1],
    ['a press in the panel released on the backdrop keeps it', () => dialog()!, backdrop, 0],
  ];
  for (const [name, pressOn, clickOn, expected] of backdropCases) {
    it(name, () => {
      open();
      pressOn().dispatchEvent(new Event('pointerdown', { bubbles: true }));
      clickOn().dispatchEvent(new MouseEvent('click', { bubbles: true }));
      flushSync();
      expect(closes).toBe(expected);
    });
  }

  it('Tab from the footer button wraps to the close button at the top', () => {
    open();
    const ok = document.querySelector<HTMLButtonElement>('.ok')!;
    ok.focus();
    const e = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    ok.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement?.classList.contains('dialog-close')).toBe(true);
  });

  it('without a modal layer it still opens, in the document body', () => {
    open(false);
    expect(dialog()).not.toBeNull();
  });
});
