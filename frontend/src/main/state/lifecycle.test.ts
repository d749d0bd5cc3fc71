import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { builtinDefaults } from '../../shared/params/schema';
import { config, dev, payload, settle } from './fixtures.test-support';
import { createAppState } from './index';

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

  describe('with a pending save', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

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
