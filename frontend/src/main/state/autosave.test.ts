import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { createAutosave } from './autosave';
import { createDeviceState } from './devices';
import { config, dev, list } from './fixtures.test-support';
import { defaultTiming } from './index';

function setup(responses: Parameters<typeof createFakeBackend>[0] = {}) {
  const fake = createFakeBackend(responses);
  const configStore = writable<AppConfig | null>(null);
  const devices = createDeviceState(fake.backend, configStore);
  return { fake, app: { configStore, ...devices, ...createAutosave(fake.backend, configStore, devices, defaultTiming) } };
}

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('debounces changes to one save 400 ms after the last one, carrying the whole configuration', async () => {
    const { fake, app } = setup({ save_config: undefined });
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
    const { fake, app } = setup();
    app.updateConfig((c) => ({ ...c, logging: { retention: '30d' } }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual([]);
    expect(app.isDirty()).toBe(false);
  });

  it('a failed save leaves it dirty without a timer; the next flush saves again', async () => {
    let fail = true;
    const { fake, app } = setup({
      save_config: () => {
        if (fail) throw { code: 'config.saveFailed' };
      },
    });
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
    const { app } = setup({ save_config: () => new Promise(() => {}) });
    app.configStore.set(config());
    app.scheduleSave();
    let done = false;
    void app.boundedFlush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(799);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe('configuration replies', () => {
  it('while a save is pending the page keeps its own sections and its overrides of known devices', () => {
    vi.useFakeTimers();
    const { app } = setup();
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
    const { app } = setup();
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(5) });
    app.applyConfigReply(config({ devices: [dev('old')], deviceList: list(4), ui: { theme: 'dark' } as never, controller: null }));
    const cfg = get(app.configStore)!;
    expect(cfg.devices.map((d) => d.id)).toEqual(['a']);
    expect(cfg.ui).toEqual({ theme: 'dark' });
    expect((cfg.controller as { dock: string }).dock).toBe('left');
  });
});
