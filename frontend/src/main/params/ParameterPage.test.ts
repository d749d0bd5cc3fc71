// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLanguage } from '../../shared/i18n';
import { builtinDefaults } from '../../shared/params/schema';
import { config, load } from './testApp.test-support';
import ParameterPage from './ParameterPage.svelte';
import AdvancedPage from './AdvancedPage.svelte';
import GlobalParamCard from './GlobalParamCard.svelte';
import type { ParameterPageKey } from './pageView';

vi.mock('../app', () => import('./testApp.test-support'));

beforeAll(() => {
  setLanguage('en');
  Element.prototype.scrollIntoView = function () {};
});

let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  document.body.replaceChildren();
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

function show(page: ParameterPageKey | 'advanced') {
  component = page === 'advanced' ? mount(AdvancedPage, { target }) : mount(ParameterPage, { target, props: { page } });
  flushSync();
}

const cardTitles = () => [...target.querySelectorAll('h2')].map((h) => h.textContent);
const fieldEl = (key: string) => target.querySelector<HTMLElement>(`[data-field="${key}"]`);
const fieldKeys = () => [...target.querySelectorAll<HTMLElement>('[data-field]')].map((e) => e.dataset.field);
const message = (key: string) => fieldEl(key)?.querySelector('.message')?.textContent ?? null;
const defaults = (group: string) => (config().defaults as Record<string, Record<string, unknown>>)[group];

function key(el: Element, k: string) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  flushSync();
}

function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('parameter pages', () => {
  it('choosing the camera on the Source page swaps the display fields for the camera card', () => {
    load();
    show('source');
    expect(cardTitles()).toEqual(['Video source']);
    expect(fieldKeys()).toEqual(['videoSource', 'displayMode', 'displayId']);
    const camera = [...fieldEl('videoSource')!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Camera')!;
    camera.click();
    flushSync();
    expect(defaults('source').videoSource).toBe('camera');
    expect(cardTitles()).toEqual(['Video source', 'Camera']);
    expect(fieldKeys()).toEqual(['videoSource', 'cameraFacing', 'cameraSize', 'cameraFps', 'cameraZoom', 'cameraTorch']);
  });

  it('the first edit writes the whole group of the page into the global values', () => {
    load({ defaults: { video: { maxSize: 1024 } } });
    show('audio');
    const toggle = fieldEl('audioOff')!.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    toggle.click();
    flushSync();
    expect(defaults('audio')).toEqual({ ...(builtinDefaults().audio as object), audioOff: false });
    expect(defaults('video')).toEqual({ maxSize: 1024 });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
  });

  it('a range shows its zero text, or the value with its unit', () => {
    load({ defaults: { video: { bitrate: 8, maxSize: 0 } } });
    show('video');
    const text = (k: string) => fieldEl(k)!.querySelector('.range-value')!.textContent;
    expect(text('maxSize')).toBe('Auto');
    expect(text('bitrate')).toBe('8 Mbps');
    expect(text('maxFps')).toBe('No limit');
    const slider = fieldEl('bitrate')!.querySelector<HTMLInputElement>('input[type="range"]')!;
    type(slider, '16');
    expect(defaults('video').bitrate).toBe(16);
    expect(text('bitrate')).toBe('16 Mbps');
  });

  it('a select holding a value that is no option shows it raw with the select message, marked invalid', () => {
    load({ defaults: { video: { videoCodec: 'mpeg2' } } });
    show('video');
    const trigger = fieldEl('videoCodec')!.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    expect(trigger.textContent?.trim()).toBe('mpeg2');
    expect(trigger.getAttribute('aria-invalid')).toBe('true');
    expect(message('videoCodec')).toBe('--video-codec is not one of the available options');
    expect(trigger.getAttribute('aria-describedby')).toBe(fieldEl('videoCodec')!.querySelector('.message')!.id);
  });

  it('a select is driven from the keyboard: open, move, choose, and Escape keeps the value', () => {
    load();
    show('video');
    const trigger = fieldEl('renderFit')!.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    trigger.focus();
    key(trigger, 'ArrowDown');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const list = document.getElementById(trigger.getAttribute('aria-controls')!)!;
    expect([...list.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())).toEqual(['letterbox', 'stretched', 'unscaled']);
    expect(trigger.getAttribute('aria-activedescendant')).toBe(list.children[0].id);
    key(trigger, 'ArrowDown');
    key(trigger, 'Escape');
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(config().defaults).toBeUndefined();
    key(trigger, 'End');
    key(trigger, 'Enter');
    expect(defaults('video').renderFit).toBe('unscaled');
    expect(trigger.textContent?.trim()).toBe('unscaled');
    expect(document.activeElement).toBe(trigger);
  });

  it('a click on an option chooses it and a press outside closes the list', () => {
    load();
    show('control');
    const trigger = fieldEl('keyboard')!.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    trigger.click();
    flushSync();
    const options = [...target.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options.find((o) => o.getAttribute('aria-selected') === 'true')?.textContent?.trim()).toBe('sdk');
    options[0].click();
    flushSync();
    expect(defaults('control').keyboard).toBe('uhid');
    trigger.click();
    flushSync();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
  });

  it('chips add and remove their value in the array', () => {
    load({ defaults: { control: { shortMod: ['lalt'] } } });
    show('control');
    const chip = (label: string) => [...fieldEl('shortMod')!.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label)!;
    expect(chip('lalt').getAttribute('aria-pressed')).toBe('true');
    chip('rctrl').click();
    flushSync();
    expect(defaults('control').shortMod).toEqual(['lalt', 'rctrl']);
    chip('lalt').click();
    flushSync();
    expect(defaults('control').shortMod).toEqual(['rctrl']);
    expect(chip('lalt').getAttribute('aria-pressed')).toBe('false');
  });

  it('a number field sends numbers and the empty text, and shows its message while invalid', () => {
    load({ defaults: { window: { windowWidth: 20000 } } });
    show('window');
    const input = fieldEl('windowWidth')!.querySelector<HTMLInputElement>('input')!;
    expect(input.value).toBe('20000');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(message('windowWidth')).toBe('--window-width must be at most 16384');
    type(input, '800');
    expect(defaults('window').windowWidth).toBe(800);
    expect(message('windowWidth')).toBe('0 or empty = scrcpy decides the window size');
    expect(input.getAttribute('aria-invalid')).toBeNull();
    type(input, '');
    expect(defaults('window').windowWidth).toBe('');
  });

  it('text typed into a field goes into the values as typed, and outside changes reach the input', () => {
    load();
    show('window');
    const input = fieldEl('bgColor')!.querySelector<HTMLInputElement>('input')!;
    expect(input.value).toBe('#222222');
    type(input, '#12345');
    expect(defaults('window').bgColor).toBe('#12345');
    expect(message('bgColor')).toBe('--background-color must be a #RRGGBB color');
    load({ defaults: { window: { bgColor: '#000000' } } });
    flushSync();
    expect(input.value).toBe('#000000');
    expect(message('bgColor')).toBeNull();
  });

  it('labels sit in a code face with a help popover named after them', () => {
    load();
    show('video');
    const head = fieldEl('hwdec')!;
    expect(head.querySelector('.label')!.classList.contains('mono')).toBe(true);
    expect(head.querySelector('button[aria-label="About --hwdec"]')).not.toBeNull();
  });

  it('More shows launch app, network and custom arguments, and writes their groups', () => {
    load();
    show('advanced');
    expect(target.querySelector('h1')!.textContent).toBe('More');
    expect(cardTitles()).toEqual(['Launch app', 'Network', 'Custom arguments (passed directly to scrcpy)']);
    const args = fieldEl('customArgs')!.querySelector('textarea')!;
    expect(args.rows).toBe(3);
    type(args, "--window-title='a b");
    expect(defaults('advanced').customArgs).toBe("--window-title='a b");
    expect(message('customArgs')).toBe('Quotes in custom arguments are not paired');
    type(fieldEl('startApp')!.querySelector('input')!, '?firefox');
    expect(defaults('apps')).toEqual({ startApp: '?firefox' });
  });

  it('a single global card draws that card alone', () => {
    load();
    component = mount(GlobalParamCard, { target, props: { group: 'advanced', titleKey: 'param.advanced.runLog.title' } });
    flushSync();
    expect(cardTitles()).toEqual(['Runtime log options']);
    expect(fieldKeys()).toEqual(['verbosity', 'printFps', 'cleanupOff']);
  });
});
