import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { translateIn } from '../../shared/i18n';
import { createAppState } from '../state';
import { config, deferred, settle } from '../state/fixtures.test-support';
import { accentChoice, createSettingsActions, lastCheckedText, localControlView, type SettingsActions } from './settingsActions';

const en = (key: string, params?: Record<string, unknown>) => translateIn('en', key, params);

function setup(loaded: AppConfig | null = config(), responses: Record<string, unknown> = {}) {
  const fake = createFakeBackend(responses);
  const app = createAppState(fake.backend);
  if (loaded) app.configStore.set(loaded);
  const actions = createSettingsActions(app);
  const saved = () => fake.args.filter((c) => c.cmd === 'save_config').map((c) => c.args.config as AppConfig);
  return { fake, app, actions, saved, cfg: () => get(app.configStore) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Case = [string, (a: SettingsActions) => unknown, (c: AppConfig) => unknown, unknown];

describe('settings actions', () => {
  const cases: Case[] = [
    ['setUiLanguage', (a) => a.setUiLanguage('zh'), (c) => c.ui?.language, 'zh'],
    ['setTheme', (a) => a.setTheme('light'), (c) => c.ui?.theme, 'light'],
    ['setAccent', (a) => a.setAccent('#e74c3c'), (c) => c.ui?.accent, '#e74c3c'],
    ['setUiScale', (a) => a.setUiScale('130'), (c) => c.ui?.uiScale, '130'],
    ['setUiFont', (a) => a.setUiFont('Inter'), (c) => c.ui?.uiFont, 'Inter'],
    ['setCodeFont back to the default', (a) => a.setCodeFont(null), (c) => c.ui?.codeFont, null],
    ['setAutoCheck', (a) => a.setAutoCheck(true), (c) => c.update?.autoCheck, true],
    ['setUpdateFrequency', (a) => a.setUpdateFrequency('weekly'), (c) => c.update?.frequency, 'weekly'],
    ['setOrvoEnabled', (a) => a.setOrvoEnabled(true), (c) => c.externalControl?.orvoEnabled, true],
    ['setControllerAutoShow', (a) => a.setControllerAutoShow(true), (c) => (c.controller as { autoShow: boolean }).autoShow, true],
    ['setControllerDock', (a) => a.setControllerDock('bottom'), (c) => (c.controller as { dock: string }).dock, 'bottom'],
    ['setCloseToTray', (a) => a.setCloseToTray(true), (c) => c.tray?.closeToTray, true],
    ['setTrayIconStyle', (a) => a.setTrayIconStyle('black'), (c) => c.tray?.iconStyle, 'black'],
  ];

  it.each(cases)('%s writes its field, keeps the rest and saves after the debounce', async (name, act, read, want) => {
    const before = config({ ui: { language: 'en', accent: '#112233' } as AppConfig['ui'], update: { autoCheck: false, frequency: 'daily', lastCheckedAt: 5 } });
    const s = setup(before);
    await act(s.actions);
    expect(read(s.cfg()!)).toEqual(want);
    // Stored values beside the field stay; a partial section is filled with its defaults.
    expect(s.cfg()!.devices).toBe(before.devices);
    expect(s.cfg()!.update?.lastCheckedAt).toBe(5);
    if (name !== 'setAccent') expect(s.cfg()!.ui?.accent).toBe('#112233');
    if (name.startsWith('setUi') || name === 'setTheme' || name.startsWith('setCode')) {
      expect(s.cfg()!.ui).toMatchObject({ deviceListDensity: 'detailed', language: name === 'setUiLanguage' ? 'zh' : 'en' });
    }
    expect(s.saved()).toHaveLength(0);
    vi.advanceTimersByTime(400);
    await settle();
    expect(s.saved()).toHaveLength(1);
    expect(read(s.saved()[0])).toEqual(want);
  });

  it.each(cases)('%s does nothing before the configuration has loaded', async (_, act) => {
    const s = setup(null);
    await act(s.actions);
    vi.advanceTimersByTime(1000);
    await settle();
    expect(s.cfg()).toBeNull();
    expect(s.fake.calls).toEqual([]);
  });

  it.each([
    ['setUiLanguage', (a: SettingsActions) => a.setUiLanguage('fr')],
    ['setTheme', (a: SettingsActions) => a.setTheme('sepia')],
    ['setUiScale', (a: SettingsActions) => a.setUiScale('120')],
    ['setUpdateFrequency', (a: SettingsActions) => a.setUpdateFrequency('hourly')],
    ['setControllerDock', (a: SettingsActions) => a.setControllerDock('top')],
    ['setTrayIconStyle', (a: SettingsActions) => a.setTrayIconStyle('pink')],
  ])('%s ignores a value outside its choices', async (_, act) => {
    const s = setup();
    const before = s.cfg();
    await act(s.actions);
    expect(s.cfg()).toBe(before);
    expect(s.app.isDirty()).toBe(false);
    expect(s.fake.calls).toEqual([]);
  });
});

describe('tray icon style', () => {
  it('choosing the current style sends nothing', async () => {
    const s = setup(config({ tray: { iconStyle: 'white', closeToTray: false } }));
    await s.actions.setTrayIconStyle('white');
    expect(s.fake.calls).toEqual([]);
    expect(s.app.isDirty()).toBe(false);
  });

  it('tells the shell the new style; a failure puts the previous one back, saves and logs', async () => {
    const s = setup(config({ tray: { iconStyle: 'color', closeToTray: true } }), {
      set_tray_icon_style: () => {
        throw { code: 'error.internal' };
      },
    });
    await s.actions.setTrayIconStyle('white');
    expect(s.fake.args[0]).toEqual({ cmd: 'set_tray_icon_style', args: { style: 'white' } });
    expect(s.cfg()!.tray).toEqual({ iconStyle: 'color', closeToTray: true });
    expect(s.fake.logs).toEqual(['切换托盘图标失败，已恢复原样式']);
    vi.advanceTimersByTime(400);
    await settle();
    expect(s.saved().map((c) => c.tray?.iconStyle)).toEqual(['color']);
  });

  it('changing twice quickly with the first failing after the second was sent keeps the second', async () => {
    const replies = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const s = setup(config({ tray: { iconStyle: 'color', closeToTray: false } }), { set_tray_icon_style: () => replies[n++].promise });
    const first = s.actions.setTrayIconStyle('white');
    const second = s.actions.setTrayIconStyle('black');
    expect(s.fake.args.map((c) => c.args.style)).toEqual(['white', 'black']);
    replies[0].reject({ code: 'error.internal' });
    await first;
    expect(s.cfg()!.tray?.iconStyle).toBe('black');
    replies[1].resolve(null);
    await second;
    expect(s.cfg()!.tray?.iconStyle).toBe('black');
    expect(s.fake.logs).toEqual([]);
  });

  it('the newer request failing puts back the style it replaced, not the first one', async () => {
    const replies = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const s = setup(config({ tray: { iconStyle: 'color', closeToTray: false } }), { set_tray_icon_style: () => replies[n++].promise });
    const first = s.actions.setTrayIconStyle('white');
    const second = s.actions.setTrayIconStyle('black');
    replies[1].reject(new Error('no tray'));
    await second;
    replies[0].resolve(null);
    await first;
    expect(s.cfg()!.tray?.iconStyle).toBe('white');
    expect(s.fake.logs).toEqual(['切换托盘图标失败，已恢复原样式']);
  });
});

describe('what the cards show', () => {
  it.each([
    [new Date(2024, 2, 7, 9, 5, 59).getTime(), 'Last checked: 2024-03-07 09:05'],
    [new Date(2031, 11, 31, 23, 59).getTime(), 'Last checked: 2031-12-31 23:59'],
    [new Date(999, 0, 1, 0, 0).getTime(), 'Last checked: 0999-01-01 00:00'],
    [null, 'Not checked yet'],
    [undefined, 'Not checked yet'],
    ['1700000000000', 'Not checked yet'],
    [Number.NaN, 'Not checked yet'],
    [8.64e15 + 1, 'Not checked yet'],
  ])('the last check at %j reads %j', (at, want) => {
    expect(lastCheckedText(en, at)).toBe(want);
  });

  it.each([
    ['#E74C3C', { current: '#e74c3c', custom: false }],
    ['#123456', { current: '#123456', custom: true }],
    [' #ABCDEF ', { current: '#abcdef', custom: true }],
    ['red', { current: '#6366f1', custom: false }],
    [undefined, { current: '#6366f1', custom: false }],
  ])('the accent %j is shown as %j', (accent, want) => {
    expect(accentChoice(accent)).toEqual(want);
  });

  it.each([
    [false, { status: 'running', baseUrl: 'http://127.0.0.1:7788' }, { kind: 'none' }],
    [true, { status: 'running', baseUrl: 'http://127.0.0.1:7788' }, { kind: 'running', address: '127.0.0.1:7788' }],
    [true, { status: 'running', baseUrl: 'https://localhost:9/v1' }, { kind: 'running', address: 'localhost:9/v1' }],
    [true, { status: 'starting' }, { kind: 'starting' }],
    [true, { status: 'disabled' }, { kind: 'starting' }],
    [true, { status: 'error', message: 'port in use' }, { kind: 'none' }],
    [true, null, { kind: 'starting' }],
  ])('enabled %s with status %j shows %j', (enabled, status, want) => {
    expect(localControlView(enabled, status)).toEqual(want);
  });
});
