// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import { installFakeBridge, stubAnimations, type FakeBridge } from '../dom.test-support';
import { config, deferred, settle } from '../state/fixtures.test-support';
import { appLists, appParamsTarget } from './instance';
import Harness from './AppListHarness.test-support.svelte';

let bridge: FakeBridge;

beforeAll(() => {
  bridge = installFakeBridge();
  stubAnimations();
});

const maps = { name: 'Maps', package: 'com.maps', system: false };
const clock = { name: 'Clock', package: 'com.clock', system: true };
let component: ReturnType<typeof mount> | null = null;
let closes = 0;
let device = '';
let seq = 0;

async function open() {
  component = mount(Harness, { target: document.body, props: { device, onclose: () => closes++ } });
  flushSync();
  document.querySelector<HTMLButtonElement>('.opener')!.click();
  flushSync();
  await settle();
  flushSync();
}

const rowNames = () => [...document.querySelectorAll('.row strong')].map((n) => n.textContent);
const groups = () => [...document.querySelectorAll('.group')].map((n) => n.textContent);
const noticeTexts = () => [...document.querySelectorAll('.notice .text')].map((n) => n.textContent);
const buttonsNamed = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.trim() === text);
const stateText = () => document.querySelector('.state')?.textContent?.trim();
function press(el: Element, key: string) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

beforeEach(() => {
  setLanguage('en');
  localStorage.clear();
  document.body.replaceChildren();
  bridge.calls.length = 0;
  closes = 0;
  // A device of its own per test: the app-list state lives for the whole run.
  device = `dev${++seq}`;
  app.configStore.set(config({ devices: [] }));
  bridge.responses = { list_device_apps: () => [maps, clock] };
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  appParamsTarget.set(null);
});

describe('the app list dialog', () => {
  it('opening loads once; pins make groups; the search narrows and says when nothing matches', async () => {
    await open();
    expect(bridge.calls.filter((c) => c.cmd === 'list_device_apps')).toEqual([{ cmd: 'list_device_apps', args: { deviceId: device } }]);
    expect(rowNames()).toEqual(['Maps', 'Clock']);
    expect(groups()).toEqual([]);
    document.querySelector<HTMLButtonElement>('button[aria-label="Pin"]')!.click();
    flushSync();
    expect(get(appLists.pins)[device]).toEqual(['com.maps']);
    expect(groups()).toEqual(['Pinned', 'All apps']);
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    search.value = 'zzz';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(stateText()).toBe('No matching apps');
  });

  it('one launch at a time: every open button waits, then the notice tells where the app went', async () => {
    const reply = deferred<unknown>();
    bridge.responses.open_app = () => reply.promise;
    await open();
    buttonsNamed('Open in new window')[1].click();
    flushSync();
    const openButtons = [...buttonsNamed('Open'), ...buttonsNamed('Open in new window')];
    expect(openButtons).toHaveLength(4);
    expect(openButtons.every((b) => b.disabled)).toBe(true);
    buttonsNamed('Open')[0].click();
    expect(bridge.calls.filter((c) => c.cmd === 'open_app')).toHaveLength(1);
    reply.resolve({ startedWindow: true, sessions: [], warning: null, notice: null });
    await settle();
    flushSync();
    expect(noticeTexts()).toEqual(['Opened Clock in a virtual window']);
    expect(openButtons.every((b) => !b.disabled)).toBe(true);
    expect(get(appLists.usage)[device]['com.clock'].launchCount).toBe(1);
  });

  it('a failed launch is an error notice and counts nothing', async () => {
    bridge.responses.open_app = () => {
      throw { code: 'device.openAppFailed', detail: 'am start refused' };
    };
    await open();
    buttonsNamed('Open')[0].click();
    await settle();
    flushSync();
    expect(noticeTexts()).toHaveLength(1);
    expect(noticeTexts()[0]).toContain('am start refused');
    expect(get(appLists.usage)[device]).toBeUndefined();
  });

  it('Escape closes the parameter dialog first, then the sort menu, then the list', async () => {
    await open();
    document.querySelector<HTMLButtonElement>('button[aria-label="Parameters"]')!.click();
    flushSync();
    expect(document.querySelector('.params-stand-in')?.getAttribute('data-package')).toBe('com.maps');
    const sortButton = document.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    press(document.querySelector('.params-stand-in button')!, 'Escape');
    expect(document.querySelector('.params-stand-in')).toBeNull();
    expect(closes).toBe(0);
    press(sortButton, 'ArrowDown');
    expect(document.querySelector('[role="listbox"]')).not.toBeNull();
    press(sortButton, 'ArrowDown');
    press(sortButton, 'Escape');
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(closes).toBe(0);
    press(sortButton, 'Escape');
    expect(closes).toBe(1);
  });

  it('choosing a sort from the keyboard stores it; choosing "By name" again flips its direction', async () => {
    await open();
    const sortButton = document.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    for (const k of ['End', 'ArrowUp', 'Enter']) press(sortButton, k);
    expect(get(appLists.sort)).toEqual({ mode: 'name', directions: { name: 'asc', package: 'asc' } });
    expect(rowNames()).toEqual(['Clock', 'Maps']);
    for (const k of ['Enter', ' ']) press(sortButton, k);
    expect(get(appLists.sort).directions.name).toBe('desc');
    expect(rowNames()).toEqual(['Maps', 'Clock']);
    expect(JSON.parse(localStorage.getItem('panelwright-ui-app-sort')!)).toMatchObject({ v: 2, mode: 'name' });
    appLists.setAppSort({ mode: 'default', directions: { name: 'asc', package: 'asc' } });
  });

  it('a first load failure offers a retry; a later refresh failure is one error notice and keeps the list', async () => {
    let fail = true;
    bridge.responses.list_device_apps = () => {
      if (fail) throw { code: 'device.appListFailed', detail: 'adb gone' };
      return [maps];
    };
    await open();
    expect(stateText()).toContain('adb gone');
    fail = false;
    buttonsNamed('Try again')[0].click();
    await settle();
    flushSync();
    expect(rowNames()).toEqual(['Maps']);
    fail = true;
    buttonsNamed('Refresh list')[0].click();
    await settle();
    flushSync();
    expect(rowNames()).toEqual(['Maps']);
    expect(noticeTexts()).toHaveLength(1);
    expect(noticeTexts()[0]).toContain('adb gone');
  });

  it('closing clears the notices; the list stays in memory for the next opening', async () => {
    bridge.responses.open_app = () => ({ startedWindow: false, sessions: [], warning: null, notice: null });
    await open();
    buttonsNamed('Open')[0].click();
    await settle();
    flushSync();
    expect(noticeTexts()).toEqual(['Opened Maps in the main mirror']);
    press(document.querySelector('input[type="search"]')!, 'Escape');
    expect(closes).toBe(1);
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    document.querySelector<HTMLButtonElement>('.opener')!.click();
    await settle();
    flushSync();
    expect(noticeTexts()).toEqual([]);
    expect(rowNames()).toEqual(['Maps', 'Clock']);
    expect(bridge.calls.filter((c) => c.cmd === 'list_device_apps')).toHaveLength(1);
  });
});
