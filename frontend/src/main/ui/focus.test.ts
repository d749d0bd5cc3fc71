// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { createBackdropGuard, focusables, restoreFocus, trapTab } from './focus';

function dialog(): { root: HTMLElement; buttons: HTMLButtonElement[] } {
  const root = document.createElement('div');
  root.tabIndex = -1;
  const buttons = ['a', 'b', 'c'].map((name) => {
    const b = document.createElement('button');
    b.textContent = name;
    return b;
  });
  root.append(...buttons);
  document.body.append(root);
  return { root, buttons };
}

const tab = (shiftKey = false) => new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });

beforeEach(() => document.body.replaceChildren());

describe('focus trap', () => {
  it('Tab from the last element wraps to the first, Shift+Tab from the first to the last', () => {
    const { root, buttons } = dialog();
    buttons[2].focus();
    const forward = tab();
    expect(trapTab(root, forward)).toBe(true);
    expect(forward.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(buttons[0]);
    const back = tab(true);
    expect(trapTab(root, back)).toBe(true);
    expect(document.activeElement).toBe(buttons[2]);
  });

  it('Tab between inner elements is left to the browser', () => {
    const { root, buttons } = dialog();
    buttons[0].focus();
    const e = tab();
    expect(trapTab(root, e)).toBe(false);
    expect(e.defaultPrevented).toBe(false);
  });

  it('focus outside the dialog is pulled in; a dialog with nothing focusable keeps the focus on itself', () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    const { root, buttons } = dialog();
    outside.focus();
    trapTab(root, tab());
    expect(document.activeElement).toBe(buttons[0]);
    outside.focus();
    trapTab(root, tab(true));
    expect(document.activeElement).toBe(buttons[2]);

    const empty = document.createElement('div');
    empty.tabIndex = -1;
    document.body.append(empty);
    const e = tab();
    expect(trapTab(empty, e)).toBe(true);
    expect(document.activeElement).toBe(empty);
  });

  it('skips disabled, hidden, inert and negative-tabindex elements', () => {
    const { root, buttons } = dialog();
    buttons[0].disabled = true;
    const hidden = document.createElement('div');
    hidden.hidden = true;
    hidden.append(document.createElement('button'));
    const inert = document.createElement('div');
    inert.setAttribute('inert', '');
    inert.append(document.createElement('input'));
    const skipped = document.createElement('span');
    skipped.tabIndex = -1;
    const link = document.createElement('a');
    link.href = '#x';
    root.append(hidden, inert, skipped, link);
    expect(focusables(root)).toEqual([buttons[1], buttons[2], link]);
  });

  it('other keys are ignored', () => {
    const { root } = dialog();
    expect(trapTab(root, new KeyboardEvent('keydown', { key: 'Enter' }))).toBe(false);
  });
});

describe('backdrop guard', () => {
  const backdrop = {};
  const panel = {};
  const cases: [string, unknown, unknown, boolean][] = [
    ['press and click on the backdrop close', backdrop, backdrop, true],
    ['press in the panel, release on the backdrop: stays', panel, backdrop, false],
    ['press on the backdrop, click in the panel: stays', backdrop, panel, false],
  ];
  for (const [name, pressOn, clickOn, close] of cases) {
    it(name, () => {
      const guard = createBackdropGuard();
      guard.press({ target: pressOn as EventTarget, currentTarget: backdrop as EventTarget });
      expect(guard.click({ target: clickOn as EventTarget, currentTarget: backdrop as EventTarget })).toBe(close);
    });
  }

  it('a click without a press (keyboard activation) and a second click do not close', () => {
    const guard = createBackdropGuard();
    const on = { target: backdrop as EventTarget, currentTarget: backdrop as EventTarget };
    expect(guard.click(on)).toBe(false);
    guard.press(on);
    expect(guard.click(on)).toBe(true);
    expect(guard.click(on)).toBe(false);
  });
});

describe('focus return', () => {
  it('returns to the opener while it is in the page, and does nothing once it is gone', () => {
    const opener = document.createElement('button');
    const other = document.createElement('button');
    document.body.append(opener, other);
    other.focus();
    restoreFocus(opener);
    expect(document.activeElement).toBe(opener);
    other.focus();
    opener.remove();
    restoreFocus(opener);
    expect(document.activeElement).toBe(other);
    restoreFocus(null);
    expect(document.activeElement).toBe(other);
  });
});
