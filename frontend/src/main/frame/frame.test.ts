import { describe, expect, it } from 'vitest';
import { translateIn } from '../../shared/i18n';
import { NAV_ENTRIES, PAGE_KEYS, pageTitleKey, showsLaunchBar } from './nav';
import { devicePillText, envPill, passwordSet } from './topBar';

const en = (key: string, params?: Record<string, unknown>) => translateIn('en', key, params);
const zh = (key: string, params?: Record<string, unknown>) => translateIn('zh', key, params);

describe('navigation', () => {
  it('lists the pages in sidebar order, a separator before Environment, About last as a dialog', () => {
    expect(NAV_ENTRIES.map((e) => e.key)).toEqual([
      'devices', 'source', 'video', 'audio', 'control', 'record', 'window', 'advanced', 'environment', 'settings', 'about',
    ]);
    expect(NAV_ENTRIES.filter((e) => e.separatorBefore).map((e) => e.key)).toEqual(['environment']);
    expect(NAV_ENTRIES.filter((e) => e.kind === 'dialog').map((e) => e.key)).toEqual(['about']);
    expect(PAGE_KEYS).not.toContain('about');
    // Every label exists in both languages.
    for (const e of NAV_ENTRIES) for (const t of [en, zh]) expect(t(e.labelKey)).not.toBe(e.labelKey);
    expect(NAV_ENTRIES.map((e) => en(e.labelKey))).toEqual([
      'Devices', 'Source', 'Video', 'Audio', 'Control', 'Recording', 'Window', 'More', 'Environment', 'Settings', 'About',
    ]);
  });

  it('titles a page by its label; an unknown page as Devices', () => {
    expect(pageTitleKey('record')).toBe('nav.record');
    expect(pageTitleKey('advanced')).toBe('nav.advanced');
    expect(pageTitleKey('about')).toBe('nav.devices');
    expect(pageTitleKey('nope')).toBe('nav.devices');
  });

  it('shows the launch bar on every page but Environment and Settings', () => {
    expect(PAGE_KEYS.filter((p) => !showsLaunchBar(p))).toEqual(['environment', 'settings']);
  });
});

describe('top bar pills', () => {
  it('device pill counts with the singular and plural forms in both languages', () => {
    expect(devicePillText(en, { total: 1, online: 1, connected: 0 })).toBe('1 device · 1 online · 0 connected');
    expect(devicePillText(en, { total: 3, online: 2, connected: 1 })).toBe('3 devices · 2 online · 1 connected');
    expect(devicePillText(en, { total: 0, online: 0, connected: 0 })).toBe('0 devices · 0 online · 0 connected');
    const zhText = devicePillText(zh, { total: 3, online: 2, connected: 1 });
    expect(zhText.split(' · ')).toHaveLength(3);
    expect(zhText).toContain('3');
  });

  const envCases: [string, unknown, unknown, string, string, string][] = [
    ['not read yet', null, null, 'topbar.envChecking', 'topbar.envTip', 'neutral'],
    ['not read yet, compat known', null, { status: 'ok' }, 'topbar.envChecking', 'topbar.envTip', 'neutral'],
    ['ready, best fit', { ready: true }, { status: 'ok' }, 'topbar.envReady', 'topbar.envTip', 'ok'],
    ['ready, other version', { ready: true }, { status: 'mismatch' }, 'topbar.envMismatch', 'topbar.envMismatchTip', 'warn'],
    ['ready, compat not read', { ready: true }, null, 'topbar.envMismatch', 'topbar.envMismatchTip', 'warn'],
    ['not ready', { ready: false, missing: ['adb'] }, { status: 'ok' }, 'topbar.envNotReady', 'topbar.envNotReadyTip', 'warn'],
    ['ready as a text is not ready', { ready: 'true' }, { status: 'ok' }, 'topbar.envNotReady', 'topbar.envNotReadyTip', 'warn'],
  ];
  for (const [name, env, compat, label, tip, tone] of envCases) {
    it(`environment pill: ${name}`, () => expect(envPill(env, compat)).toEqual({ labelKey: label, tipKey: tip, tone }));
  }

  it('the lock button needs a password hash and a salt', () => {
    expect(passwordSet(null)).toBe(false);
    expect(passwordSet({ access: { passwordHash: null } })).toBe(false);
    expect(passwordSet({ access: { passwordHash: '' } })).toBe(false);
    expect(passwordSet({ access: { passwordHash: 'ab12', salt: 'cd34' } })).toBe(true);
    // Both the hash and the salt must be there, and not only spaces.
    expect(passwordSet({ access: { passwordHash: 'ab12' } })).toBe(false);
    expect(passwordSet({ access: { passwordHash: 'ab12', salt: '  ' } })).toBe(false);
  });
});
