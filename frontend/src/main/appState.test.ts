import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from '../shared/store';
import { builtinDefaults } from '../shared/params/schema';
import { defaultDeviceList, type AppConfig, type Device } from '../shared/config';
import { createAppState, type DeviceStatusPayload } from './appState';
import { createFakeBackend } from './fakeBackend';

const dev = (id: string, extra: Partial<Device> = {}): Device => ({
  id,
  alias: id,
  kind: 'usb',
  serial: id,
  ip: '',
  port: 0,
  connectionId: id,
  ...extra,
});

const list = (revision: number) => ({ ...defaultDeviceList(), revision });

function config(extra: Partial<AppConfig> = {}): AppConfig {
  return {
    devices: [dev('a')],
    deviceList: list(1),
    defaults: builtinDefaults(),
    overrides: {},
    appParams: {},
    migrations: { inputModeDefaults: true },
    tray: { iconStyle: 'color', closeToTray: false },
    ...extra,
  } as AppConfig;
}

const payload = (seq: number, revision: number, statuses: Record<string, string>, devices = [dev('a')]): DeviceStatusPayload =>
  ({ devices, deviceList: list(revision), statuses, probed: true, stale: false, error: null, statusSequence: seq }) as DeviceStatusPayload;

async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe('snapshots and status payloads', () => {
  it('accepts the first snapshot whatever its revision, then only greater revisions', () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    expect(app.acceptDeviceSnapshot({ devices: [dev('x')], deviceList: list(5) })).toBe(true);
    expect(app.acceptDeviceSnapshot({ devices: [dev('y')], deviceList: list(5) })).toBe(false);
    expect(app.acceptDeviceSnapshot({ devices: [dev('y')], deviceList: list(4) })).toBe(false);
    expect(get(app.devicesStore).map((d) => d.id)).toEqual(['x']);
    expect(app.acceptDeviceSnapshot({ devices: [dev('z')], deviceList: list(6) })).toBe(true);
    expect(get(app.devicesStore).map((d) => d.id)).toEqual(['z']);
  });

  it('clears the selection when the device leaves the list and updates the loaded configuration', () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a'), dev('b')], deviceList: list(2) });
    app.selectedDeviceId.set('b');
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(3) });
    expect(get(app.selectedDeviceId)).toBeNull();
    expect(get(app.configStore)!.deviceList.revision).toBe(3);
  });

  it('a stale statusSequence changes no status but may bring a newer device list', () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.applyStatusPayload(payload(3, 1, { a: 'connected' }));
    app.applyStatusPayload(payload(3, 2, { a: 'offline' }, [dev('a'), dev('b')]));
    expect(get(app.statusesStore)).toEqual({ a: 'connected' });
    expect(get(app.devicesStore)).toHaveLength(2);
    app.applyStatusPayload(payload(2, 2, { a: 'idle' }));
    expect(get(app.statusesStore)).toEqual({ a: 'connected' });
    app.applyStatusPayload(payload(4, 3, { a: 'idle', b: 'connected' }, [dev('a'), dev('b')]));
    expect(get(app.deviceCounts)).toEqual({ total: 2, online: 2, connected: 1 });
  });

  it('a first payload with sequence 0 is taken', () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.applyStatusPayload(payload(0, 0, { a: 'idle' }));
    expect(get(app.statusesStore)).toEqual({ a: 'idle' });
  });
});

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('debounces changes to one save 400 ms after the last one, carrying the whole configuration', async () => {
    const fake = createFakeBackend({ save_config: undefined });
    const app = createAppState(fake.backend);
    app.configStore.set(config());
    app.updateConfig((c) => ({ ...c, logging: { retention: '30d' } }));
    await vi.advanceTimersByTimeAsync(300);
    app.updateConfig((c) => ({ ...c, logging: { retention: 'forever' } }));
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual(['save_config']);
    expect((fake.args[0].args.config as AppConfig).logging).toEqual({ retention: 'forever' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual(['save_config']);
  });

  it('does nothing before the configuration has loaded', async () => {
    const fake = createFakeBackend();
    const app = createAppState(fake.backend);
    app.updateConfig((c) => ({ ...c, logging: { retention: '30d' } }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual([]);
    expect(app.isDirty()).toBe(false);
  });

  it('a failed save leaves it dirty without a timer; the next flush saves again', async () => {
    let fail = true;
    const fake = createFakeBackend({
      save_config: () => {
        if (fail) throw { code: 'config.saveFailed' };
      },
    });
    const app = createAppState(fake.backend);
    app.configStore.set(config());
    app.updateConfig((c) => ({ ...c, logging: { retention: '30d' } }));
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.logs).toContain('保存配置失败');
    expect(app.isDirty()).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.calls).toEqual(['save_config']);
    fail = false;
    await app.flushSave();
    expect(fake.calls).toEqual(['save_config', 'save_config']);
    expect(app.isDirty()).toBe(false);
  });

  it('the bounded flush gives up after 800 ms of a hanging save', async () => {
    const fake = createFakeBackend({ save_config: () => new Promise(() => {}) });
    const app = createAppState(fake.backend);
    app.configStore.set(config());
    app.scheduleSave();
    let done = false;
    void app.boundedFlush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(799);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('a change and a close within 400 ms saves before the window goes', async () => {
    const fake = createFakeBackend({ save_config: undefined, mark_app_exiting: undefined });
    const app = createAppState(fake.backend);
    app.configStore.set(config());
    app.updateConfig((c) => ({ ...c, logging: { retention: '30d' } }));
    await vi.advanceTimersByTimeAsync(100);
    await app.handleCloseRequested();
    expect(fake.calls).toEqual(['save_config', 'mark_app_exiting', 'window.destroy']);
  });
});

describe('configuration replies', () => {
  it('while a save is pending the page keeps its own sections and its overrides of known devices', () => {
    vi.useFakeTimers();
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.configStore.set(
      config({
        ui: { theme: 'light' } as never,
        overrides: { a: { enabled: true, values: { video: { maxSize: 1 } } }, gone: { enabled: true, values: {} } },
        access: { passwordHash: null, salt: null, lockAfter: 'never' },
      }),
    );
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(1) });
    app.updateConfig((c) => ({ ...c, logging: { retention: 'forever' } }));
    app.applyConfigReply(
      config({
        devices: [dev('a'), dev('b')],
        deviceList: list(2),
        ui: { theme: 'dark' } as never,
        logging: { retention: '7d' },
        overrides: { a: { enabled: false, values: {} }, b: { enabled: true, values: { audio: { audioOff: false } } } },
        access: { passwordHash: 'h', salt: 's', lockAfter: 'tray' },
        scrcpyDir: '/opt/scrcpy',
        controller: { enabled: ['home', 'home'] },
      }),
    );
    const cfg = get(app.configStore)!;
    expect(cfg.devices.map((d) => d.id)).toEqual(['a', 'b']);
    expect(cfg.ui).toEqual({ theme: 'light' });
    expect(cfg.logging).toEqual({ retention: 'forever' });
    expect(cfg.overrides).toEqual({
      a: { enabled: true, values: { video: { maxSize: 1 } } },
      b: { enabled: true, values: { audio: { audioOff: false } } },
    });
    expect(cfg.access).toEqual({ passwordHash: 'h', salt: 's', lockAfter: 'tray' });
    expect(cfg.scrcpyDir).toBe('/opt/scrcpy');
    expect((cfg.controller as { enabled: string[] }).enabled).toHaveLength(8);
    expect(app.isDirty()).toBe(true);
    vi.useRealTimers();
  });

  it('without a pending save the reply is taken with the device stores and a normalised controller', () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(5) });
    app.applyConfigReply(config({ devices: [dev('old')], deviceList: list(4), ui: { theme: 'dark' } as never, controller: null }));
    const cfg = get(app.configStore)!;
    expect(cfg.devices.map((d) => d.id)).toEqual(['a']);
    expect(cfg.ui).toEqual({ theme: 'dark' });
    expect((cfg.controller as { dock: string }).dock).toBe('left');
  });
});

describe('connect', () => {
  it('connect all sends nothing when no idle device has a connection id', async () => {
    const fake = createFakeBackend();
    const app = createAppState(fake.backend);
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a'), dev('b', { connectionId: ' ' })], deviceList: list(2) });
    app.applyStatusPayload(payload(1, 2, { a: 'connected', b: 'idle' }, [dev('a'), dev('b', { connectionId: ' ' })]));
    const result = await app.connectAll();
    expect(fake.calls).toEqual([]);
    expect(result).toEqual({ outcomes: [], sessions: [], degraded: false, warning: { code: 'session.noConnectableDevices' } });
    expect(get(app.connectWarning)).toEqual({ kind: 'warning', warning: { code: 'session.noConnectableDevices' } });
  });

  it('connect all composes every idle device in list order and applies the reply', async () => {
    const fake = createFakeBackend({
      connect_all: {
        outcomes: [{ deviceId: 'a', ok: true, warning: { code: 'session.timeSaveFailed' } }, { deviceId: 'c', ok: true }],
        sessions: [{ id: 's1' }],
        degraded: true,
        warning: { code: 'session.windowArrangementDegraded' },
      },
    });
    const app = createAppState(fake.backend);
    app.configStore.set(
      config({ overrides: { c: { enabled: true, values: { video: { maxSize: 1024 } } } }, defaults: { video: { maxSize: 800 } } }),
    );
    app.deviceWarnings.set({ c: { code: 'old' } });
    const devices = [dev('a'), dev('b'), dev('c')];
    app.applyStatusPayload(payload(1, 2, { a: 'idle', b: 'offline', c: 'idle' }, devices));
    await app.connectAll();
    expect(fake.args[0].args.requests).toEqual([
      { deviceId: 'a', args: ['-m 800', '--no-audio'] },
      { deviceId: 'c', args: ['-m 1024', '--no-audio'] },
    ]);
    expect(get(app.sessionsStore)).toEqual([{ id: 's1' }]);
    expect(get(app.deviceWarnings)).toEqual({ a: { code: 'session.timeSaveFailed' } });
    expect(get(app.connectWarning)).toEqual({ kind: 'warning', warning: { code: 'session.windowArrangementDegraded' } });
  });
});

describe('toasts and notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ code: 'controller.notice.screenshotFailed' }, 'error', 6000],
    [{ code: 'controller.notice.screenshotSaved', params: { path: '/p.png' } }, 'info', 4000],
  ])('a notice %j is a %s toast for %i ms', async (notice, kind, ms) => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.showNotice(notice);
    expect(get(app.toastsStore)).toMatchObject([{ id: 1, kind }]);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(get(app.toastsStore)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(app.toastsStore)).toHaveLength(0);
  });

  it('an empty text shows nothing; pausing keeps the remaining time; clicking removes at once', async () => {
    const { backend } = createFakeBackend();
    const app = createAppState(backend);
    app.showToast('info', '');
    expect(get(app.toastsStore)).toEqual([]);
    app.showToast('info', 'hello');
    app.showToast('error', 'bad');
    const [first, second] = get(app.toastsStore);
    expect([first.id, second.id]).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(1000);
    app.pauseToast(first.id);
    app.pauseToast(first.id);
    await vi.advanceTimersByTimeAsync(10000);
    expect(get(app.toastsStore).map((t) => t.id)).toEqual([1]);
    app.resumeToast(first.id);
    await vi.advanceTimersByTimeAsync(2999);
    expect(get(app.toastsStore)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(app.toastsStore)).toHaveLength(0);
    app.showToast('info', 'click me');
    app.dismissToast(get(app.toastsStore)[0].id);
    expect(get(app.toastsStore)).toEqual([]);
  });
});

describe('close and quit', () => {
  it('closes to the tray only when closeToTray is set and the tray is ready', async () => {
    const fake = createFakeBackend();
    const app = createAppState(fake.backend);
    app.configStore.set(config({ tray: { iconStyle: 'color', closeToTray: true } }));
    await app.handleCloseRequested();
    expect(fake.calls).toEqual(['mark_app_exiting', 'window.destroy']);

    const fake2 = createFakeBackend();
    const app2 = createAppState(fake2.backend);
    app2.configStore.set(config({ tray: { iconStyle: 'color', closeToTray: true } }));
    app2.trayReady.set(true);
    await app2.handleCloseRequested();
    expect(fake2.calls).toEqual(['set_tray_hidden', 'window.hide']);
    expect(fake2.args[0].args).toEqual({ hidden: true });
  });

  it('a failed hide clears the tray mark and quits', async () => {
    const fake = createFakeBackend({
      'window.hide': () => {
        throw new Error('no');
      },
    });
    const app = createAppState(fake.backend);
    app.configStore.set(config({ tray: { iconStyle: 'color', closeToTray: true } }));
    app.trayReady.set(true);
    await app.handleCloseRequested();
    expect(fake.calls).toEqual(['set_tray_hidden', 'window.hide', 'set_tray_hidden', 'mark_app_exiting', 'window.destroy']);
    expect(fake.args[2].args).toEqual({ hidden: false });
    expect(fake.logs).toContain('收进托盘失败，改为退出');
  });

  it('the quit runs once; a failed destroy falls back to a native close', async () => {
    const fake = createFakeBackend({
      'window.destroy': () => {
        throw new Error('no');
      },
    });
    const app = createAppState(fake.backend);
    await Promise.all([app.quitApp(), app.quitApp()]);
    expect(fake.calls).toEqual(['mark_app_exiting', 'window.destroy', 'window.close']);
    expect(fake.logs).toContain('销毁窗口失败，改为请求原生关闭');
    // The close request that follows is let through.
    await app.handleCloseRequested();
    expect(fake.calls).toHaveLength(3);
  });

  it('the last device going brings the window to the front once, but not while quitting', async () => {
    const fake = createFakeBackend({ get_config: config(), mark_app_exiting: undefined });
    const app = createAppState(fake.backend);
    await app.startup();
    app.applyStatusPayload(payload(10, 9, { a: 'connected', b: 'connected' }, [dev('a'), dev('b')]));
    app.applyStatusPayload(payload(11, 9, { a: 'idle', b: 'idle' }, [dev('a'), dev('b')]));
    app.applyStatusPayload(payload(12, 9, { a: 'offline', b: 'idle' }, [dev('a'), dev('b')]));
    expect(fake.calls.filter((c) => c === 'bring_main_window_to_front')).toHaveLength(1);
    app.applyStatusPayload(payload(13, 9, { a: 'connected' }, [dev('a'), dev('b')]));
    await app.quitApp();
    app.applyStatusPayload(payload(14, 9, {}, [dev('a'), dev('b')]));
    expect(fake.calls.filter((c) => c === 'bring_main_window_to_front')).toHaveLength(1);
  });
});

describe('start-up', () => {
  it('registers every listener before its first read, in the documented order', async () => {
    const fake = createFakeBackend({
      get_tray_status: true,
      get_config: config(),
      get_device_status: payload(1, 1, { a: 'idle' }),
      list_sessions: [],
      controller_get_state: { locked: false },
      get_proxy_list: { direct: 'https://github.com', proxies: ['https://p/'] },
      'window.appVersion': '2.9.0',
      'window.isDecorated': true,
      'window.isMaximized': false,
    });
    const app = createAppState(fake.backend);
    await app.startup();
    await settle();
    const at = (name: string) => fake.calls.indexOf(name);
    for (const [listener, read] of [
      ['listen:local-control-status', 'get_local_control_status'],
      ['listen:device-status', 'get_device_status'],
      ['listen:session-changed', 'list_sessions'],
      ['listen:controller-state', 'controller_get_state'],
    ]) {
      expect(at(listener), listener).toBeGreaterThanOrEqual(0);
      expect(at(listener)).toBeLessThan(at(read));
    }
    const awaited = ['get_config', 'get_device_status', 'list_sessions', 'controller_get_state', 'get_proxy_list', 'window.appVersion', 'get_compat_status'];
    expect(awaited.map(at)).toEqual([...awaited.map(at)].sort((x, y) => x - y));
    expect(at('listen:window:close-requested')).toBe(0);
    expect(at('set_tray_menu_labels')).toBeGreaterThan(at('get_tray_status'));
    expect(fake.calls).not.toContain('save_config');
    expect(get(app.trayReady)).toBe(true);
    expect(get(app.appVersion)).toBe('2.9.0');
    expect(get(app.proxyListStore).proxies).toEqual(['https://p/']);
    expect(get(app.configStore)!.channels).toEqual({ proxies: ['https://p/'] });
    expect(get(app.statusesStore)).toEqual({ a: 'idle' });
  });

  it('fills empty defaults and saves at once; a failed load leaves the fallback configuration', async () => {
    const fake = createFakeBackend({ get_config: config({ defaults: {}, migrations: {} }), save_config: undefined });
    const app = createAppState(fake.backend);
    await app.startup();
    expect(fake.calls.filter((c) => c === 'save_config')).toHaveLength(1);
    const saved = fake.args.find((a) => a.cmd === 'save_config')!.args.config as AppConfig;
    expect(saved.defaults).toEqual(builtinDefaults());
    expect(saved.migrations).toEqual({ inputModeDefaults: true });

    const failing = createFakeBackend({
      get_config: config({ defaults: null }),
      save_config: () => {
        throw { code: 'config.saveFailed' };
      },
    });
    const app2 = createAppState(failing.backend);
    await app2.startup();
    expect(failing.logs).toContain('加载配置失败');
    const cfg = get(app2.configStore)!;
    expect(cfg.devices).toEqual([]);
    expect(cfg.defaults).toEqual(builtinDefaults());
  });

  it('a migration that changed something is saved; its failure is only logged', async () => {
    const fake = createFakeBackend({
      get_config: config({ defaults: { control: { clipboard: false } } }),
      save_config: () => {
        throw new Error('disk full');
      },
    });
    const app = createAppState(fake.backend);
    await app.startup();
    expect(fake.logs).toContain('迁移配置取值后回写失败');
    expect((get(app.configStore)!.defaults as { control: unknown }).control).toEqual({ clipboardOff: true });
  });

  it('no step stops the sequence', async () => {
    const fail = () => {
      throw new Error('down');
    };
    const fake = createFakeBackend({
      get_tray_status: fail,
      get_config: fail,
      get_device_status: fail,
      list_sessions: fail,
      controller_get_state: fail,
      get_proxy_list: fail,
      'window.appVersion': fail,
      get_compat_status: fail,
    });
    const app = createAppState(fake.backend);
    await app.startup();
    await settle();
    for (const msg of ['读取托盘状态失败', '加载配置失败', '加载设备状态失败', '加载会话列表失败', '加载控制器状态失败', '加载代理地址列表失败', '读取应用版本失败', '检测运行环境失败']) {
      expect(fake.logs).toContain(msg);
    }
  });
});

describe('device commands', () => {
  it('adding selects the first new device; deleting clears its selection and warning', async () => {
    const after = config({ devices: [dev('a'), dev('n')], deviceList: list(2) });
    const fake = createFakeBackend({ add_device: after, delete_device: config({ devices: [dev('a')], deviceList: list(3) }) });
    const forgotten: string[] = [];
    const app = createAppState(fake.backend, undefined, { forgetDeviceApps: (id) => forgotten.push(id) });
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(1) });
    await app.addDevice(dev('n'));
    expect(get(app.selectedDeviceId)).toBe('n');
    app.deviceWarnings.set({ n: { code: 'session.timeSaveFailed' } });
    await app.deleteDevice('n');
    expect(get(app.selectedDeviceId)).toBeNull();
    expect(get(app.deviceWarnings)).toEqual({});
    expect(forgotten).toEqual(['n']);
  });
});
