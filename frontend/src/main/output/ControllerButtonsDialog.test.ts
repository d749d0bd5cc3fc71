// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLanguage } from '../../shared/i18n';
import type { ControllerButtonId, ControllerPrefs } from '../../shared/controllerButtons';
import { app } from '../app';
import { installFakeBridge, stubAnimations } from '../dom.test-support';
import { config } from '../state/fixtures.test-support';
import Harness from './ButtonsDialogHarness.test-support.svelte';

beforeAll(() => {
  // Saves are accepted and nothing else is asked of the bridge here.
  installFakeBridge();
  stubAnimations();
});

const all: ControllerButtonId[] = ['home', 'back', 'menu', 'screenshot', 'volumeUp', 'volumeDown', 'mute', 'power', 'recents'];
let component: ReturnType<typeof mount> | null = null;
let closes = 0;

function open(controller: Partial<ControllerPrefs>) {
  app.configStore.set(config({ controller: { autoShow: true, dock: 'right', ...controller } }));
  component = mount(Harness, { target: document.body, props: { onclose: () => closes++ } });
  flushSync();
  document.querySelector<HTMLButtonElement>('.opener')!.click();
  flushSync();
}

const prefs = () => get(app.configStore)!.controller as ControllerPrefs;
const handle = (id: string) => document.querySelector<HTMLButtonElement>(`[data-handle="${id}"]`)!;
const column = (zone: string) => [...document.querySelectorAll<HTMLElement>(`[data-chip-zone="${zone}"]`)].map((c) => c.dataset.chip);
const noticeTexts = () => [...document.querySelectorAll('.notice .text')].map((n) => n.textContent);
function key(id: string, k: string) {
  handle(id).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  flushSync();
}
function pointer(type: string, on: EventTarget, x: number, y: number, button = 0) {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button });
  Object.defineProperty(e, 'pointerId', { value: 7 });
  on.dispatchEvent(e);
  flushSync();
}

beforeEach(() => {
  setLanguage('en');
  closes = 0;
  document.body.replaceChildren();
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

describe('the controller buttons dialog', () => {
  it('opens with the focus on its close button, which closes it', () => {
    open({});
    const close = document.activeElement as HTMLButtonElement;
    expect(close.textContent).toBe('Close');
    close.click();
    flushSync();
    expect(closes).toBe(1);
  });

  it('Space on the only enabled button warns and keeps it enabled', () => {
    open({ enabled: ['home'], disabled: all.slice(1) });
    const cfg = get(app.configStore);
    key('home', ' ');
    expect(get(app.configStore)).toBe(cfg);
    expect(noticeTexts()).toEqual(['Keep at least one button enabled']);
  });

  it('a toggle and a move are written at once, saved, and followed by the focus; a move tells where it went', async () => {
    open({ enabled: ['home', 'back', 'menu'], disabled: ['power'] });
    handle('back').focus();
    key('back', ' ');
    expect(column('enabled')).toEqual(['home', 'menu']);
    expect(prefs().disabled.at(-1)).toBe('back');
    await vi.waitFor(() => expect(document.activeElement).toBe(handle('back')));
    expect(app.isDirty()).toBe(true);
    expect(noticeTexts()).toEqual([]);
    key('home', 'ArrowDown');
    expect(column('enabled')).toEqual(['menu', 'home']);
    expect(noticeTexts()).toEqual(['Home moved to position 2 of 2']);
    await vi.waitFor(() => expect(document.activeElement).toBe(handle('home')));
  });

  it('reset restores the default lists and keeps autoShow and dock', () => {
    open({ enabled: ['recents'], disabled: all.slice(0, 8) });
    document.querySelectorAll<HTMLButtonElement>('.tool-button')[0].click();
    flushSync();
    expect(prefs()).toEqual({ autoShow: true, dock: 'right', enabled: all.slice(0, 8), disabled: ['recents'] });
    expect(noticeTexts()).toEqual(['Default buttons and order restored']);
  });

  it('a drag released on the right half of the body outside any column disables the button, unless it is the only one', () => {
    open({ enabled: ['home', 'back'], disabled: all.slice(2) });
    const body = document.querySelector<HTMLElement>('.dialog-body')!;
    body.getBoundingClientRect = () => ({ left: 0, top: 0, right: 400, bottom: 300, width: 400, height: 300, x: 0, y: 0, toJSON() {} });
    document.elementFromPoint = () => body;
    pointer('pointerdown', handle('back'), 20, 20);
    pointer('pointermove', window, 23, 23);
    expect(document.querySelector('.ghost')).toBeNull();
    pointer('pointermove', window, 300, 200);
    expect(document.querySelector('.ghost')).not.toBeNull();
    pointer('pointerup', window, 300, 200);
    expect(prefs().enabled).toEqual(['home']);
    expect(prefs().disabled.at(-1)).toBe('back');
    expect(noticeTexts()).toEqual([]);

    pointer('pointerdown', handle('home'), 20, 20);
    pointer('pointermove', window, 300, 200);
    pointer('pointerup', window, 300, 200);
    expect(prefs().enabled).toEqual(['home']);
    expect(noticeTexts()).toEqual(['Keep at least one button enabled']);
  });

  it('a cancelled pointer, the window losing focus or a drag that never passed 5 px changes nothing', () => {
    open({ enabled: ['home', 'back'], disabled: all.slice(2) });
    const body = document.querySelector<HTMLElement>('.dialog-body')!;
    body.getBoundingClientRect = () => ({ left: 0, top: 0, right: 400, bottom: 300, width: 400, height: 300, x: 0, y: 0, toJSON() {} });
    document.elementFromPoint = () => body;
    const cfg = get(app.configStore);
    for (const end of [() => pointer('pointercancel', window, 300, 200), () => window.dispatchEvent(new FocusEvent('blur'))]) {
      pointer('pointerdown', handle('back'), 20, 20);
      pointer('pointermove', window, 300, 200);
      end();
      flushSync();
      expect(document.querySelector('.ghost')).toBeNull();
      pointer('pointerup', window, 300, 200);
    }
    pointer('pointerdown', handle('back'), 20, 20);
    pointer('pointerup', window, 300, 200);
    pointer('pointerdown', handle('back'), 20, 20, 2);
    pointer('pointermove', window, 300, 200);
    pointer('pointerup', window, 300, 200);
    expect(get(app.configStore)).toBe(cfg);
  });
});
