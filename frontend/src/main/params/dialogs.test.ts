// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { Device } from '../../shared/config';
import { setLanguage } from '../../shared/i18n';
import { stubAnimations } from '../dom.test-support';
import { config, load } from './testApp.test-support';
import { reactiveProps } from './reactiveProps.test-support.svelte';
import AppParamsDialog from './AppParamsDialog.svelte';
import DeviceParamsPanel from './DeviceParamsPanel.svelte';

vi.mock('../app', () => import('./testApp.test-support'));

beforeAll(() => {
  setLanguage('en');
  Element.prototype.scrollIntoView = function () {};
  stubAnimations();
});

const phone: Device = { id: 'd1', alias: '<i>Pixel</i>', kind: 'usb', serial: 'ABC123', ip: '', port: 0, connectionId: 'ABC123' };

let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;
let closes = 0;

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

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]')!;
const fieldEl = (key: string) => dialog().querySelector<HTMLElement>(`[data-field="${key}"]`)!;
const cardTitles = () => [...dialog().querySelectorAll('.dialog-body h2')].map((h) => h.textContent);
const headSwitch = () => dialog().querySelector<HTMLButtonElement>('.toolbar [role="switch"]')!;
const button = (text: string) => [...dialog().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
const preview = () => dialog().querySelector<HTMLElement>('.preview')!;

function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function openPanel(deviceId = 'd1') {
  const props = reactiveProps({ deviceId, open: true, onclose: () => closes++ });
  component = mount(DeviceParamsPanel, { target, props });
  flushSync();
  return props;
}

describe('device parameter panel', () => {
  it('is titled with the alias as text and shows the device subset and its command', () => {
    load({ defaults: { video: { maxSize: 1920 } } }, [phone]);
    openPanel();
    expect(document.getElementById(dialog().getAttribute('aria-labelledby')!)!.textContent).toBe(
      'Device parameters for "<i>Pixel</i>"',
    );
    expect(dialog().querySelector('i')).toBeNull();
    expect(cardTitles()).toEqual(['Video & display', 'Window & control', 'Recording & audio', 'Launch & passthrough']);
    expect(headSwitch().getAttribute('aria-checked')).toBe('true');
    expect(preview().textContent).toBe('scrcpy -s ABC123 -m 1920 --no-audio ');
    expect([...preview().querySelectorAll('b')].map((b) => b.textContent)).toEqual(['-m 1920', '--no-audio']);
    expect(fieldEl('maxSize').querySelector('.range-value')!.textContent).toBe('1920 px');
  });

  it('an edit goes into the device entry and into the command', () => {
    load({}, [phone]);
    openPanel();
    type(fieldEl('maxSize').querySelector('input')!, '1024');
    expect(config().overrides).toEqual({ d1: { enabled: true, values: { video: { maxSize: 1024 } } } });
    expect(config().defaults).toBeUndefined();
    expect(preview().textContent).toBe('scrcpy -s ABC123 -m 1024 --no-audio ');
  });

  it('switching the entry off keeps the values, dims the grid, notes it and drops them from the command', () => {
    load({ overrides: { d1: { enabled: true, values: { video: { maxSize: 1024 } } } } }, [phone]);
    openPanel();
    expect(dialog().querySelector('.note')).toBeNull();
    headSwitch().click();
    flushSync();
    expect(config().overrides!.d1).toEqual({ enabled: false, values: { video: { maxSize: 1024 } } });
    expect(headSwitch().getAttribute('aria-checked')).toBe('false');
    expect(dialog().querySelector('.note')!.textContent).toBe('Device parameters off · values kept');
    expect(dialog().querySelector('.grid')!.classList.contains('dimmed')).toBe(true);
    expect(fieldEl('maxSize').querySelector('.range-value')!.textContent).toBe('1024 px');
    expect(preview().textContent).toBe('scrcpy -s ABC123 --no-audio ');
    headSwitch().click();
    flushSync();
    expect(preview().textContent).toBe('scrcpy -s ABC123 -m 1024 --no-audio ');
  });

  it('a device without a connection id shows why there is no command', () => {
    load({}, [{ ...phone, connectionId: undefined }]);
    openPanel();
    expect(preview().textContent?.trim()).toBe('The connection ID is not known yet (USB serial pending), so the command cannot be built');
    expect(preview().querySelector('b')).toBeNull();
  });

  it('the entry own errors mark its fields; the footer counts the errors of the merged parameters', () => {
    load({ defaults: { window: { bgColor: 'red' } }, overrides: { d1: { values: { video: { crop: '0:1:0:0' } } } } }, [phone]);
    openPanel();
    expect(fieldEl('crop').querySelector('.message')!.textContent).toBe('Width and height in --crop W:H:X:Y must be greater than 0');
    expect(dialog().querySelector('.warn')!.textContent).toBe('Invalid parameters left out (2)');
    expect(preview().textContent).not.toContain('--crop');
  });

  it('an unknown device is titled "Parameters"', () => {
    load({}, []);
    openPanel('gone');
    expect(document.getElementById(dialog().getAttribute('aria-labelledby')!)!.textContent).toBe('Parameters');
  });

  it('Escape and the close button close it; the expand button widens it and is pressed while so', () => {
    load({}, [phone]);
    const props = openPanel();
    const expand = button('Expand');
    expect(expand.getAttribute('aria-pressed')).toBe('false');
    expand.click();
    flushSync();
    expect(dialog().classList.contains('wide')).toBe(true);
    expect(button('Shrink').getAttribute('aria-pressed')).toBe('true');
    fieldEl('windowTitle').querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(closes).toBe(1);
    button('Close').click();
    expect(closes).toBe(2);
    props.open = false;
    flushSync();
    props.open = true;
    flushSync();
    expect(button('Expand').getAttribute('aria-pressed')).toBe('false');
  });

  it('focusing a field near the bottom marks the body until the pointer leaves; only keyboard focus moves it', () => {
    load({}, [phone]);
    openPanel();
    const body = dialog().querySelector<HTMLElement>('.params-body')!;
    const scroller = dialog().querySelector<HTMLElement>('.dialog-body')!;
    scroller.getBoundingClientRect = () => ({ bottom: 600 }) as DOMRect;
    const near = fieldEl('customArgs');
    const far = fieldEl('maxSize');
    near.getBoundingClientRect = () => ({ bottom: 500 }) as DOMRect;
    far.getBoundingClientRect = () => ({ bottom: 200 }) as DOMRect;
    const focus = (el: Element) => {
      el.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
      flushSync();
    };
    focus(far.querySelector('input')!);
    expect(body.classList.contains('lifted')).toBe(false);
    focus(near.querySelector('textarea')!);
    expect(body.classList.contains('lifted')).toBe(true);
    // Moved up so that the field ends the lift room above the bottom.
    expect(scroller.scrollTop).toBe(120);
    focus(far.querySelector('input')!);
    expect(body.classList.contains('lifted')).toBe(true);
    body.dispatchEvent(new Event('pointerleave'));
    flushSync();
    expect(body.classList.contains('lifted')).toBe(false);

    // Focus that comes with a pointer press marks the body but leaves it where it is.
    scroller.scrollTop = 0;
    const textarea = near.querySelector('textarea')!;
    textarea.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    focus(textarea);
    window.dispatchEvent(new Event('pointerup'));
    expect(body.classList.contains('lifted')).toBe(true);
    expect(scroller.scrollTop).toBe(0);
  });
});

function openAppDialog(packageName = 'org.mozilla.firefox', appName = 'Firefox') {
  const props = reactiveProps({ packageName, appName, open: true, onclose: () => closes++ });
  component = mount(AppParamsDialog, { target, props });
  flushSync();
  return props;
}

describe('app parameter dialog', () => {
  it('is named with app and package, titled with the app, and explains its scope', () => {
    load();
    openAppDialog();
    expect(document.getElementById(dialog().getAttribute('aria-labelledby')!)!.textContent).toBe(
      'App parameters for Firefox (org.mozilla.firefox)',
    );
    expect(dialog().querySelector('.dialog-header h2')!.textContent).toBe('App parameters for Firefox');
    expect(dialog().querySelector('.toolbar button[aria-label="About App parameters for Firefox"]')).not.toBeNull();
    expect(cardTitles()).toEqual(['Virtual display', 'Video & codec']);
    expect(fieldEl('newDisplayRes').querySelector('.message')!.textContent).toMatch(/^Empty inherits device\/global parameters/);
    expect(fieldEl('newDisplayDpi').querySelector('.message')!.textContent).toMatch(/^Empty inherits device\/global parameters/);
  });

  it('shows the global value where the app holds none, never the device one, and edits the app entry', () => {
    load({
      defaults: { video: { maxFps: 30 } },
      overrides: { d1: { values: { video: { maxFps: 90 } } } },
      appParams: { 'org.mozilla.firefox': { enabled: true, values: { video: { bitrate: 4 } } } },
    });
    openAppDialog();
    const text = (k: string) => fieldEl(k).querySelector('.range-value')!.textContent;
    expect(text('maxFps')).toBe('30');
    expect(text('bitrate')).toBe('4 Mbps');
    type(fieldEl('newDisplayDpi').querySelector('input')!, '320');
    expect(config().appParams!['org.mozilla.firefox']).toEqual({
      enabled: true,
      values: { video: { bitrate: 4 }, source: { newDisplayDpi: 320 } },
    });
  });

  it('the switch follows enabled exactly true; an entry that is off with values says so', () => {
    load({ appParams: { pkg: { enabled: 'yes', values: { video: { bitrate: 4 } } } } });
    openAppDialog('pkg', 'App');
    expect(headSwitch().getAttribute('aria-checked')).toBe('false');
    expect(dialog().querySelector('.note')!.textContent).toBe('App parameters off · values kept');
    expect(dialog().querySelector('.grid')!.classList.contains('dimmed')).toBe(true);
    headSwitch().click();
    flushSync();
    expect(config().appParams!.pkg).toEqual({ enabled: true, values: { video: { bitrate: 4 } } });
    expect(dialog().querySelector('.note')).toBeNull();
  });

  it('reset removes the entry and pressing it twice shows one success notice', () => {
    load({ appParams: { pkg: { enabled: true, values: { video: { bitrate: 4 } } } } });
    openAppDialog('pkg', 'App');
    button('Reset to defaults').click();
    flushSync();
    expect(config().appParams).toEqual({});
    button('Reset to defaults').click();
    flushSync();
    const status = dialog().querySelector('[role="status"]')!;
    expect([...status.querySelectorAll('.notice')].map((n) => n.textContent?.trim())).toEqual(['Defaults restored']);
    expect(status.querySelector('.notice button')).toBeNull();
    expect(dialog().querySelector('[role="alert"] .notice')).toBeNull();
  });

  it('closing drops its notices', () => {
    load();
    const props = openAppDialog('pkg', 'App');
    button('Reset to defaults').click();
    flushSync();
    props.open = false;
    flushSync();
    props.open = true;
    flushSync();
    expect(dialog().querySelector('.notice')).toBeNull();
  });
});
