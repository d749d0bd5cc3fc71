// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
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
    expect(enKeys).toHaveLength(937);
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

  // The back end's error and notice codes, the shared texts and the validation texts are a
  // contract with the back end and the parameter pages: each must read exactly so, in both
  // languages.
  it.each([
    ["error.internal", "Internal error", "内部错误"],
    ["config.saveFailed", "Could not save settings", "保存配置失败"],
    ["device.invalid", "Invalid device settings", "设备设置无效"],
    ["device.notFound", "Device not found", "设备不存在"],
    ["device.statusProbeFailed", "Could not detect device status", "无法探测设备状态"],
    ["session.deviceNotFound", "Device not found", "设备不存在"],
    ["session.deviceOffline", "The device is offline or its connection ID is unknown", "设备离线或连接标识未知，暂无法发起会话"],
    ["session.connectionUnknown", "The device's connection ID is not known yet", "该设备的连接标识尚未确定，无法发起会话"],
    ["session.alreadyRunning", "A session is already running for this device", "该设备已有会话在运行"],
    ["session.environmentNotReady", "The scrcpy environment is not ready", "运行环境未就绪"],
    ["session.linkFailed", "Could not establish the wireless link", "无法建立无线链路"],
    ["session.startFailed", "Could not start scrcpy", "启动 scrcpy 失败"],
    ["session.noSession", "No session is running for this device", "该设备当前没有会话"],
    ["session.noRecord", "No session record for this device", "该设备没有会话记录"],
    ["session.stopFailed", "Could not stop the session", "结束会话失败"],
    ["session.windowArrangementDegraded", "Not enough screen space: window positions were reused, so some windows may overlap", "屏幕空间不足：已复用窗口位置，部分窗口可能重叠"],
    ["controller.sessionNotFound", "The session for this controller no longer exists", "控制器对应的会话不存在"],
    ["controller.sessionNotRunning", "The session for this controller has ended", "控制器对应的会话已结束"],
    ["controller.virtualUnsupported", "Controllers are not available for virtual display sessions", "虚拟显示会话暂不支持控制器"],
    ["controller.buttonUnknown", "Unknown controller button", "无法识别的控制器按钮"],
    ["controller.actionFailed", "Device action failed", "设备操作失败"],
    ["controller.screenshotSaved", "Screenshot saved to {path}", "截图已保存到 {path}"],
    ["controller.screenshotFailed", "Screenshot failed", "截图失败"],
    ["apps.listFailed", "Could not load the app list", "读取应用列表失败"],
    ["apps.unsupportedVersion", "This scrcpy version cannot list apps; update the environment", "当前 scrcpy 版本不支持列出应用，请更新运行环境"],
    ["apps.packageInvalid", "Invalid app package name", "应用包名不合法"],
    ["apps.openFailed", "Could not open the app", "打开应用失败"],
    ["apps.activityNotFound", "No launchable activity found for this app", "找不到可启动的应用入口"],
    ["apps.controlDisabled", "Device control is disabled, so apps cannot be started", "当前参数禁用了设备控制，无法启动应用"],
    ["environment.invalidDir", "Invalid environment directory", "运行环境目录无效"],
    ["environment.dirLocked", "The environment directory cannot be changed right now", "当前无法修改运行环境目录"],
    ["install.failed", "Environment setup failed", "运行环境获取失败"],
    ["install.confirmFailed", "Could not continue the installation", "继续安装失败"],
    ["install.noInstall", "No download is in progress", "当前没有进行中的下载"],
    ["install.unverified", "This download could not be verified against the official release", "本次下载未经官方校验"],
    ["install.fallbackToBestFit", "Could not query the latest release; using best-fit v{version}", "无法查询官方最新版本，已改为下载最佳适配版本 v{version}"],
    ["update.checkFailed", "Could not check for updates", "检查更新失败"],
    ["proxy.invalid", "Invalid proxy address", "代理地址无效"],
    ["proxy.duplicate", "This address is already in the list", "该地址已在列表中"],
    ["proxy.notFound", "This address is not in the list", "该地址不在列表中"],
    ["link.unknown", "Unknown link", "未知的链接标识"],
    ["link.openFailed", "Could not open the link", "打开链接失败"],
    ["session.timeSaveFailed", "The session started, but the last-started time was not saved (the connection is unaffected)", "会话已启动，但最近启动时间未保存（不影响本次连接）"],
    ["wireless.addressInvalid", "Invalid pairing address; expected something like 192.168.1.20:37123", "配对地址不合法，应形如 192.168.1.20:37123"],
    ["wireless.codeRequired", "Enter the pairing code", "请填写配对码"],
    ["wireless.pairFailed", "Pairing failed", "配对失败"],
    ["wireless.portUnresolved", "Could not resolve the connection port", "未能解析出连接端口"],
    ["wireless.connectFailed", "Could not connect to the device", "无法连接该设备"],
    ["wireless.mdnsFailed", "Network discovery is unavailable", "无法使用局域网发现"],
    ["wireless.sweepUnavailable", "Could not determine this machine's address on the network, so port 5555 cannot be scanned", "取不到本机在局域网中的地址，无法扫描 5555 端口"],
    ["wireless.notWireless", "That device is not a wireless device", "该设备不是无线设备"],
    ["session.noConnectableDevices", "No connectable devices. Only online devices that are not connected are tried; offline devices are skipped", "没有可连接的设备（只有在线且未连接的设备会被连接，离线设备不会被尝试）"],
    ["common.unknownError", "Unknown error", "未知错误"],
    ["common.detailSeparator", ": ", "："],
    ["common.listSeparator", "; ", "；"],
    ["common.commaSeparator", ", ", "、"],
    ["common.auto", "Auto", "自动"],
    ["common.unlimited", "No limit", "不限制"],
    ["common.noTimeLimit", "No time limit", "不限时"],
    ["common.fieldHelp", "About {field}", "{field} 的说明"],
    ["channel.official", "GitHub direct", "GitHub 直连"],
    ["channel.proxy", "Proxy {url}", "代理 {url}"],
    ["clipboard.unavailable", "The clipboard is unavailable, so the copy was rejected", "剪贴板不可用，复制被拒绝"],
    ["tray.menu.show", "Show Panelwright", "显示主界面"],
    ["tray.menu.quit", "Quit", "退出"],
    ["window.minimize", "Minimize", "最小化"],
    ["window.maximize", "Maximize", "最大化"],
    ["window.restore", "Restore down", "向下还原"],
    ["window.close", "Close", "关闭"],
    ["settings.language.followSystem", "Follow system", "跟随系统"],
    ["settings.language.zh", "简体中文", "简体中文"],
    ["settings.language.en", "English", "English"],
    ["validation.number", "{field} must be a number", "{field} 需为数字"],
    ["validation.min", "{field} must be at least {min}", "{field} 不得小于 {min}"],
    ["validation.max", "{field} must be at most {max}", "{field} 不得大于 {max}"],
    ["validation.cropFormat", "{field} must be W:H:X:Y with four integers", "{field} 需为 W:H:X:Y 四个整数"],
    ["validation.cropPositive", "Width and height in {field} must be greater than 0", "{field} 的宽高需大于 0"],
    ["validation.newDisplayFormat", "{field} must be WxH or WxH/DPI, for example 1920x1080/420", "{field} 需为「宽x高」或「宽x高/DPI」，例如 1920x1080/420"],
    ["validation.sizeFormat", "{field} must be WxH, for example 1920x1080", "{field} 需为「宽x高」，例如 1920x1080"],
    ["validation.hexColor", "{field} must be a #RRGGBB color", "{field} 需为 #RRGGBB 形式"],
    ["validation.port", "{field} must be a port or start:end with both ends between 1 and 65535", "{field} 需为端口或「起始:结束」，两端在 1–65535 之间"],
    ["validation.noSpace", "{field} must not contain spaces", "{field} 不能包含空格"],
    ["validation.quotePair", "Quotes in custom arguments are not paired", "自定义参数中的引号未配对"],
    ["validation.select", "{field} is not one of the available options", "{field} 的取值不在可选项内"],
  ])('%s reads exactly', (key, english, chinese) => {
    expect(dictionaries.en[key]).toBe(english);
    expect(dictionaries.zh[key]).toBe(chinese);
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

  it('the follower tells a skipped choice from one that kept or changed the language', () => {
    const spy = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
    setLanguage('en');
    const follow = createConfigLanguageFollower();
    const steps: [unknown, string, string][] = [
      ['en', 'kept', 'en'],
      ['en', 'skipped', 'en'],
      ['system', 'kept', 'en'],
      ['bogus', 'skipped', 'en'],
      ['zh', 'changed', 'zh'],
      ['system', 'changed', 'en'],
    ];
    for (const [choice, result, effective] of steps) {
      expect(follow({ language: choice }), String(choice)).toBe(result);
      expect(get(language)).toBe(effective);
    }
    spy.mockRestore();
  });
});
