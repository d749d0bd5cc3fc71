// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { setLanguage } from '../../shared/i18n';
import { app } from '../app';
import { installFakeBridge, type FakeBridge } from '../dom.test-support';
import { config } from '../state/fixtures.test-support';
import AppearanceCard from './AppearanceCard.svelte';
import ExternalControlCard from './ExternalControlCard.svelte';
import TrayCard from './TrayCard.svelte';
import UpdateCard from './UpdateCard.svelte';

let bridge: FakeBridge;
let component: ReturnType<typeof mount> | null = null;

beforeAll(() => {
  bridge = installFakeBridge();
});

beforeEach(() => {
  setLanguage('en');
  document.body.replaceChildren();
  bridge.calls.length = 0;
  bridge.responses = {};
  app.aboutOpen.set(false);
  app.aboutRequest.set(null);
  app.trayReady.set(false);
  app.localControlStatus.set({ status: 'disabled' });
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
});

function show(card: Component, cfg: Partial<AppConfig>) {
  app.configStore.set(config(cfg));
  component = mount(card, { target: document.body });
  flushSync();
}

const radios = (group: string) => [...document.querySelectorAll<HTMLButtonElement>(`[role="radiogroup"][aria-label="${group}"] [role="radio"]`)];
const checked = (group: string) => radios(group).find((r) => r.getAttribute('aria-checked') === 'true')?.textContent?.trim();
const byText = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
};

describe('the update card', () => {
  it('with automatic checks off the frequency is disabled but shows the stored value; turning them on enables it', () => {
    show(UpdateCard, { update: { autoCheck: false, frequency: 'weekly', lastCheckedAt: null } });
    expect(radios('Frequency').map((r) => r.disabled)).toEqual([true, true, true, true]);
    expect(checked('Frequency')).toBe('Weekly');
    radios('Frequency')[1].click();
    expect(get(app.configStore)!.update!.frequency).toBe('weekly');

    document.querySelector<HTMLButtonElement>('[role="switch"]')!.click();
    flushSync();
    expect(get(app.configStore)!.update).toMatchObject({ autoCheck: true, frequency: 'weekly' });
    expect(radios('Frequency').some((r) => r.disabled)).toBe(false);
    radios('Frequency')[1].click();
    flushSync();
    expect(get(app.configStore)!.update!.frequency).toBe('daily');
    expect(checked('Frequency')).toBe('Daily');
  });

  it('shows the last check in local time, and its button opens the About dialog to check', () => {
    show(UpdateCard, { update: { autoCheck: true, frequency: 'launch', lastCheckedAt: new Date(2025, 0, 2, 3, 4).getTime() } });
    expect(text()).toContain('Last checked: 2025-01-02 03:04');
    byText('Check for updates').click();
    expect(get(app.aboutOpen)).toBe(true);
    expect(get(app.aboutRequest)).toEqual({ mode: 'check' });
    app.configStore.set(config({ update: { autoCheck: true, frequency: 'launch', lastCheckedAt: null } }));
    flushSync();
    expect(text()).toContain('Not checked yet');
  });
});

describe('the tray card', () => {
  it('shows only while the tray is ready; its choices write the tray section and tell the shell the icon', async () => {
    show(TrayCard, { tray: { iconStyle: 'color', closeToTray: false } });
    expect(text()).not.toContain('Tray icon');
    app.trayReady.set(true);
    flushSync();
    expect(checked('Tray icon')).toBe('Color');
    expect(checked('When closing the window')).toBe('Exit');
    radios('Tray icon')[2].click();
    radios('When closing the window')[1].click();
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === 'set_tray_icon_style').map((c) => c.args)).toEqual([{ style: 'black' }]);
    expect(get(app.configStore)!.tray).toEqual({ iconStyle: 'black', closeToTray: true });
    expect(checked('When closing the window')).toBe('Minimize to tray');
  });
});

describe('the local control card', () => {
  it('shows the address and the docs link while running, a busy mark while starting, and nothing while off', () => {
    show(ExternalControlCard, { externalControl: { orvoEnabled: true } });
    expect(document.querySelector('[role="status"]')?.getAttribute('aria-label')).toBe('Starting local service');
    app.localControlStatus.set({ status: 'running', baseUrl: 'http://127.0.0.1:47100', apiDocsUrl: 'http://127.0.0.1:47100/docs' });
    flushSync();
    expect(document.querySelector('code')?.textContent).toBe('127.0.0.1:47100');
    expect(byText('API docs')).toBeTruthy();
    expect(document.querySelector('[role="status"]')).toBeNull();
    document.querySelector<HTMLButtonElement>('[role="switch"]')!.click();
    flushSync();
    expect(get(app.configStore)!.externalControl!.orvoEnabled).toBe(false);
    expect(document.querySelector('code')).toBeNull();
  });

  it('a failed link shows under its row until the next attempt', async () => {
    show(ExternalControlCard, { externalControl: { orvoEnabled: true } });
    app.localControlStatus.set({ status: 'running', baseUrl: 'http://127.0.0.1:47100' });
    flushSync();
    bridge.responses.open_local_control_docs = () => {
      throw { code: 'error.internal', detail: 'no opener' };
    };
    bridge.responses.open_orvo_project_page = () => {
      throw 'no browser';
    };
    byText('API docs').click();
    byText('Orvo').click();
    await settle();
    const alerts = () => [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent);
    expect(alerts()).toEqual(['Internal error: no opener', 'no browser']);
    bridge.responses.open_local_control_docs = () => null;
    byText('API docs').click();
    await settle();
    expect(alerts()).toEqual(['no browser']);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['open_local_control_docs', 'open_orvo_project_page', 'open_local_control_docs']);
  });
});

describe('the appearance card', () => {
  it('marks the current preset; a swatch sets it; the picker commits only a valid colour, in lower case', () => {
    show(AppearanceCard, { ui: { ...config().ui, accent: '#2ECC71', language: 'en' } as AppConfig['ui'] });
    const pressed = () => [...document.querySelectorAll('[aria-pressed="true"]')].map((b) => b.getAttribute('aria-label'));
    expect(pressed()).toEqual(['Emerald']);
    document.querySelector<HTMLButtonElement>('button[aria-label="Madder red"]')!.click();
    flushSync();
    expect(get(app.configStore)!.ui!.accent).toBe('#e74c3c');
    expect(pressed()).toEqual(['Madder red']);

    const picker = document.querySelector<HTMLInputElement>('input[type="color"]')!;
    picker.value = '#ABCDEF';
    picker.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(get(app.configStore)!.ui!.accent).toBe('#abcdef');
    expect(pressed()).toEqual([]);
    expect(document.querySelector('label.swatch')!.classList.contains('selected')).toBe(true);
    expect(document.querySelector('code')?.textContent).toBe('#abcdef');
    expect(checked('Language')).toBe('English');
    expect(checked('Interface scale')).toBe('100%');
  });

  it('the segmented choices write language, theme and scale', () => {
    show(AppearanceCard, {});
    radios('Theme')[2].click();
    radios('Interface scale')[3].click();
    radios('Language')[1].click();
    flushSync();
    expect(get(app.configStore)!.ui).toMatchObject({ theme: 'light', uiScale: '150', language: 'zh' });
  });
});
