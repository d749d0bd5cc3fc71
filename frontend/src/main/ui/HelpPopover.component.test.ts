// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Harness from './HelpHarness.test-support.svelte';

let target: HTMLElement;
let component: ReturnType<typeof mount>;

function render(up = false) {
  component = mount(Harness, { target, props: { up } });
  flushSync();
  return target.querySelector<HTMLButtonElement>('.help-button')!;
}

const panel = () => target.querySelector<HTMLElement>('.help-panel');

function open(button: HTMLButtonElement) {
  button.focus();
  button.click();
  flushSync();
}

beforeEach(() => {
  document.body.replaceChildren();
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => unmount(component));

describe('HelpPopover', () => {
  it('opens a panel with the title and the paragraphs as text', () => {
    const button = render();
    expect(button.getAttribute('aria-label')).toBe('About --max-size');
    expect(panel()).toBeNull();
    open(button);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    const p = panel()!;
    expect(button.getAttribute('aria-controls')).toBe(p.id);
    expect(Array.from(p.querySelectorAll('p')).map((e) => e.textContent)).toEqual(['--max-size', 'Limits the size.', '<b>not markup</b>']);
    expect(p.querySelector('b')).toBeNull();
    expect(p.classList.contains('up')).toBe(false);
  });

  it('opens upwards when told to', () => {
    open(render(true));
    expect(panel()!.classList.contains('up')).toBe(true);
  });

  const closers: [string, (button: HTMLButtonElement) => void][] = [
    ['a pointer press outside', () => target.querySelector('.plain')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
    ['the focus moving outside', () => target.querySelector<HTMLButtonElement>('.outside')!.focus()],
    ['a second click on the button', (button) => button.click()],
  ];
  for (const [name, close] of closers) {
    it(`closes on ${name}`, () => {
      const button = render();
      open(button);
      close(button);
      flushSync();
      expect(panel()).toBeNull();
      expect(button.getAttribute('aria-expanded')).toBe('false');
    });
  }

  it('a press outside takes the focus out of the popover', () => {
    const button = render();
    open(button);
    target.querySelector('.plain')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(document.activeElement).not.toBe(button);
  });

  it('Escape closes it and keeps the focus on the button; a press inside the panel keeps it open', () => {
    const button = render();
    open(button);
    panel()!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect(panel()).not.toBeNull();
    panel()!.focus();
    panel()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
