// @vitest-environment jsdom
import { createHash } from 'node:crypto';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import { installFakeBridge, type FakeBridge } from '../dom.test-support';
import { config } from '../state/fixtures.test-support';
import AccessCard from './AccessCard.svelte';
import LockScreen from './LockScreen.svelte';

const SALT = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const access = (password: string | null, lockAfter = 'never'): AppConfig['access'] =>
  password === null ? { passwordHash: null, salt: null, lockAfter } : { passwordHash: sha(SALT + password), salt: SALT, lockAfter };

let bridge: FakeBridge;
let component: ReturnType<typeof mount> | null = null;

beforeAll(() => {
  bridge = installFakeBridge();
});

beforeEach(() => {
  setLanguage('en');
  document.body.replaceChildren();
  bridge.calls.length = 0;
  app.lockedStore.set(false);
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

function show(view: Component<Record<string, never>> | typeof LockScreen) {
  component = mount(view as Component, { target: document.body });
  flushSync();
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function key(el: Element, k: string, shiftKey = false) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));
  flushSync();
}

const q = <T extends Element>(sel: string) => document.querySelector<T>(sel);
const byText = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;

describe('the lock screen', () => {
  beforeEach(() => {
    app.configStore.set(config({ access: access('open sesame') }));
    app.lockedStore.set(true);
    show(LockScreen);
  });

  it('is a modal dialog named by its title, with the focus in the password field', () => {
    const dialog = q<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Locked');
    const input = q<HTMLInputElement>('input')!;
    expect(document.activeElement).toBe(input);
    expect(input.type).toBe('password');
    expect(input.getAttribute('autocomplete')).toBe('current-password');
    expect(input.getAttribute('spellcheck')).toBe('false');
    expect(byText('Unlock').disabled).toBe(true);
  });

  it('Tab cycles among the field, the eye button and the submit button, skipping it while disabled', () => {
    const input = q<HTMLInputElement>('input')!;
    const eye = q<HTMLButtonElement>('button[aria-label="Show password"]')!;
    const submit = byText('Unlock');
    const walk = (shift: boolean, steps: number) => {
      const seen: Element[] = [];
      for (let i = 0; i < steps; i++) {
        key(document.activeElement!, 'Tab', shift);
        seen.push(document.activeElement!);
      }
      return seen;
    };
    expect(walk(false, 3)).toEqual([eye, input, eye]);
    input.focus();
    type(input, 'x');
    expect(walk(false, 4)).toEqual([eye, submit, input, eye]);
    input.focus();
    expect(walk(true, 4)).toEqual([submit, eye, input, submit]);
  });

  it('the eye button shows and hides the text, pressed while shown, keeping the selection', async () => {
    const input = q<HTMLInputElement>('input')!;
    type(input, 'secret');
    input.setSelectionRange(2, 5);
    const eye = q<HTMLButtonElement>('button[aria-label="Show password"]')!;
    eye.click();
    flushSync();
    await vi.waitFor(() => expect(input.type).toBe('text'));
    expect(eye.getAttribute('aria-pressed')).toBe('true');
    expect(eye.getAttribute('aria-label')).toBe('Hide password');
    expect([input.selectionStart, input.selectionEnd]).toEqual([2, 5]);
    eye.click();
    flushSync();
    await vi.waitFor(() => expect(input.type).toBe('password'));
    expect(eye.getAttribute('aria-pressed')).toBe('false');
  });

  it('a wrong password shows the error with the text selected; typing clears it; the right one unlocks', async () => {
    const input = q<HTMLInputElement>('input')!;
    type(input, 'open sesame ');
    q<HTMLFormElement>('form')!.requestSubmit();
    await vi.waitFor(() => expect(q('[role="alert"]')?.textContent).toBe('Incorrect access password'));
    expect(get(app.lockedStore)).toBe(true);
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'open sesame '.length]);
    type(input, 'open sesame');
    expect(q('[role="alert"]')).toBeNull();
    byText('Unlock').click();
    await vi.waitFor(() => expect(get(app.lockedStore)).toBe(false));
    flushSync();
    expect(q('[role="dialog"]')).toBeNull();
    // Locked again later, the field starts empty.
    app.lockedStore.set(true);
    flushSync();
    expect(q<HTMLInputElement>('input')!.value).toBe('');
  });

  it('an empty field submits nothing', async () => {
    q<HTMLFormElement>('form')!.requestSubmit();
    flushSync();
    await Promise.resolve();
    expect(q('[role="alert"]')).toBeNull();
    expect(get(app.lockedStore)).toBe(true);
  });
});

describe('the access card', () => {
  const field = () => q<HTMLInputElement>('input[autocomplete="new-password"]')!;

  it('saves the field as typed, then empties it; Save ignores spaces only; Clear removes the password', async () => {
    app.configStore.set(config({ access: access(null, '5m') }));
    show(AccessCard);
    expect(document.body.textContent).toContain('No access password');
    expect(document.body.textContent).toContain('Takes effect after an access password is set');
    expect(byText('Clear').disabled).toBe(true);

    type(field(), '   ');
    expect(byText('Save').disabled).toBe(true);
    key(field(), 'Enter');
    await Promise.resolve();
    expect(get(app.configStore)!.access!.passwordHash).toBeNull();

    type(field(), '  pw');
    q<HTMLButtonElement>('button[aria-label="Show password"]')!.click();
    flushSync();
    expect(byText('Save').disabled).toBe(false);
    key(field(), 'Enter');
    await vi.waitFor(() => expect(get(app.configStore)!.access!.passwordHash).not.toBeNull());
    flushSync();
    const saved = get(app.configStore)!.access!;
    expect(saved.passwordHash).toBe(sha(saved.salt + '  pw'));
    expect(saved.lockAfter).toBe('5m');
    // The saved secret is not kept in the field, shown or masked.
    expect(field().value).toBe('');
    expect(field().type).toBe('password');
    expect(document.body.textContent).toContain('Access password is set');
    expect(document.body.textContent).not.toContain('Takes effect after an access password is set');

    type(field(), 'draft');
    byText('Clear').click();
    flushSync();
    expect(get(app.configStore)!.access).toMatchObject({ passwordHash: null, salt: null });
    expect(field().value).toBe('');
    expect(byText('Clear').disabled).toBe(true);
  });

  it('the lock-after drop-down opens on the stored choice, moves with the arrows and chooses with Enter', () => {
    app.configStore.set(config({ access: access('pw', '15m') }));
    show(AccessCard);
    const button = q<HTMLButtonElement>('button[role="combobox"]')!;
    expect(button.textContent?.trim()).toBe('15 minutes');
    const list = () => q<HTMLElement>('[role="listbox"]');
    expect(list()).toBeNull();
    button.focus();
    key(button, 'ArrowUp');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    const active = () => document.getElementById(button.getAttribute('aria-activedescendant') ?? '')?.textContent?.trim();
    expect(active()).toBe('15 minutes');
    key(button, 'ArrowDown');
    key(button, 'ArrowDown');
    expect(active()).toBe('1 hour');
    key(button, 'Escape');
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(get(app.configStore)!.access!.lockAfter).toBe('15m');
    key(button, 'End');
    expect(active()).toBe('15 minutes');
    key(button, 'End');
    expect(active()).toBe('4 hours');
    key(button, 'ArrowDown');
    expect(active()).toBe('Never');
    key(button, 'Enter');
    expect(list()).toBeNull();
    expect(get(app.configStore)!.access!.lockAfter).toBe('never');
    expect(button.textContent?.trim()).toBe('Never');
  });

  it('a pointer press outside closes the drop-down', () => {
    app.configStore.set(config({ access: access('pw', '1h') }));
    show(AccessCard);
    const button = q<HTMLButtonElement>('button[role="combobox"]')!;
    button.click();
    flushSync();
    expect(q<HTMLElement>('[role="listbox"]')).not.toBeNull();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect(q<HTMLElement>('[role="listbox"]')).toBeNull();
  });
});
