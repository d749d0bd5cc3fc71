// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from '../store';
import { paramPages } from '../params/schema';
import { controllerButtons } from '../controllerButtons';
import { accentPresets } from '../theme';
import {
  counted,
  createConfigLanguageFollower,
  detectSystemLanguage,
  dictionaries,
  fillPlaceholders,
  language,
  setLanguage,
  tr,
  translateIn,
} from './index';

const placeholders = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  it('hold the same keys in the same order, with the same placeholders', () => {
    const enKeys = Object.keys(dictionaries.en);
    expect(Object.keys(dictionaries.zh)).toEqual(enKeys);
    expect(enKeys).toHaveLength(936);
    const mismatched = enKeys.filter((k) => placeholders(dictionaries.en[k]).join() !== placeholders(dictionaries.zh[k]).join());
    expect(mismatched).toEqual([]);
  });

  it('keys are dotted lower camel case and no text is left as its key or empty', () => {
    for (const [lang, dict] of Object.entries(dictionaries)) {
      for (const [k, v] of Object.entries(dict)) {
        expect(k, `${lang} ${k}`).toMatch(/^[a-z][a-zA-Z0-9]*(\.[a-z0-9][a-zA-Z0-9]*)+$/);
        expect(v === k || v.trim() === '', `${lang} ${k}`).toBe(false);
      }
    }
  });

  it('hold every key the schema, the controller buttons and the accent presets use', () => {
    const keys = new Set<string>();
    for (const page of paramPages) {
      keys.add(page.titleKey).add(page.subtitleKey);
      for (const card of page.cards) {
        keys.add(card.titleKey);
        for (const f of card.fields) {
          if (f.labelKey) keys.add(f.labelKey);
          if (f.hintKey) keys.add(f.hintKey);
          if (f.autoZeroKey) keys.add(f.autoZeroKey);
          f.detailKeys.forEach((k) => keys.add(k));
          f.options?.forEach((o) => o.labelKey && keys.add(o.labelKey));
        }
      }
    }
    controllerButtons.forEach((b) => keys.add(b.labelKey));
    accentPresets.forEach((a) => keys.add(a.labelKey));
    expect([...keys].filter((k) => !(k in dictionaries.en))).toEqual([]);
    // Every hint and detail text in the dictionaries belongs to a field.
    const paramTexts = Object.keys(dictionaries.en).filter((k) => /^param\.[a-z]+\.[a-zA-Z]+\.(hint|detail\d)$/.test(k));
    expect(paramTexts.filter((k) => !keys.has(k))).toEqual([]);
  });

  it('hold every error and notice code the back end sends', () => {
    const codes = [
      "error.internal", "config.saveFailed", "device.invalid", "device.notFound",
      "device.statusProbeFailed", "session.deviceNotFound", "session.deviceOffline", "session.connectionUnknown",
      "session.alreadyRunning", "session.environmentNotReady", "session.linkFailed", "session.startFailed",
      "session.noSession", "session.noRecord", "session.stopFailed", "session.windowArrangementDegraded",
      "controller.sessionNotFound", "controller.sessionNotRunning", "controller.virtualUnsupported", "controller.buttonUnknown",
      "controller.actionFailed", "controller.screenshotSaved", "controller.screenshotFailed", "apps.listFailed",
      "apps.unsupportedVersion", "apps.packageInvalid", "apps.openFailed", "apps.activityNotFound",
      "apps.controlDisabled", "environment.invalidDir", "environment.dirLocked", "install.failed",
      "install.confirmFailed", "install.noInstall", "install.unverified", "install.fallbackToBestFit",
      "update.checkFailed", "proxy.invalid", "proxy.duplicate", "proxy.notFound",
      "link.unknown", "link.openFailed", "session.timeSaveFailed", "wireless.addressInvalid",
      "wireless.codeRequired", "wireless.pairFailed", "wireless.portUnresolved", "wireless.connectFailed",
      "wireless.mdnsFailed", "wireless.sweepUnavailable", "wireless.notWireless",
    ];
    expect(codes.filter((c) => !(c in dictionaries.en))).toEqual([]);
  });

  it('use the given texts exactly', () => {
    expect(dictionaries.en['proxy.duplicate']).toBe('This address is already in the list');
    expect(dictionaries.zh['proxy.duplicate']).toBe('该地址已在列表中');
    expect(dictionaries.en['common.detailSeparator']).toBe(': ');
    expect(dictionaries.zh['common.detailSeparator']).toBe('：');
    expect(dictionaries.en['controller.button.volumeDown']).toBe('Volume −');
    expect(dictionaries.zh['install.fallbackToBestFit']).toBe('无法查询官方最新版本，已改为下载最佳适配版本 v{version}');
  });
});

describe('translation', () => {
  it.each([
    ['en', 'topbar.device.other', { count: 3 }, '3 devices'],
    ['en', 'controller.screenshotSaved', undefined, 'Screenshot saved to {path}'],
    ['en', 'validation.min', { field: 'X' }, 'X must be at least {min}'],
    ['en', 'no.such.key', { a: 1 }, 'no.such.key'],
    ['zh', 'no.such.key', undefined, 'no.such.key'],
    ['zh', 'topbar.online', { count: 2 }, '2 台在线'],
  ] as const)('%s %s', (lang, key, params, expected) => {
    expect(translateIn(lang, key, params)).toBe(expected);
  });

  it('counted texts pick .one for exactly one', () => {
    const t = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);
    expect(counted(t, 'topbar.device', 1)).toBe('1 device');
    expect(counted(t, 'topbar.device', 0)).toBe('0 devices');
    expect(counted(t, 'about.update.restartHint', 2)).toBe('Restarting disconnects 2 devices that are mirroring');
  });

  it('replaces every occurrence and leaves unknown placeholders', () => {
    expect(fillPlaceholders('{a}-{a}-{b}', { a: 1 })).toBe('1-1-{b}');
  });
});

describe('language', () => {
  it.each([
    [{ languages: ['zh-TW', 'en'] }, 'zh'],
    [{ languages: ['fr-FR'] }, 'en'],
    [{ languages: [], language: ' ZH-cn ' }, 'zh'],
    [{ languages: ['en-GB'] }, 'en'],
    [{ languages: [''] }, 'en'],
    [undefined, 'en'],
  ])('%j -> %s', (nav, expected) => {
    expect(detectSystemLanguage(nav as never)).toBe(expected);
  });

  beforeEach(() => localStorage.clear());

  it('each change writes the document language and the storage key', () => {
    setLanguage('zh');
    setLanguage('en');
    expect(document.documentElement.lang).toBe('en');
    expect(localStorage.getItem('panelwright-ui-lang')).toBe('en');
    setLanguage('zh');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(localStorage.getItem('panelwright-ui-lang')).toBe('zh');
    expect(tr('tray.menu.quit')).toBe('退出');
  });

  it('a configured "system" follows the system even when another language was stored', () => {
    const spy = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
    setLanguage('zh');
    const follow = createConfigLanguageFollower();
    follow({ language: 'system' });
    expect(get(language)).toBe('en');
    expect(localStorage.getItem('panelwright-ui-lang')).toBe('en');
    follow({ language: 'bogus' });
    expect(get(language)).toBe('en');
    follow({ language: 'zh' });
    expect(get(language)).toBe('zh');
    spy.mockRestore();
  });
});
