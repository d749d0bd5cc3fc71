import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { builtinDefaults } from '../shared/params/schema';
import { defaultDeviceList, type AppConfig } from '../shared/config';
import { createAppState } from './state';
import { createFakeBackend } from '../shared/fakeBackend.test-support';
import { createParamActions } from './paramActions';

function setup(extra: Partial<AppConfig> = {}, loaded = true) {
  const { backend } = createFakeBackend();
  const app = createAppState(backend);
  const params = createParamActions(app);
  if (loaded) app.configStore.set({ devices: [], deviceList: defaultDeviceList(), overrides: {}, appParams: {}, ...extra } as AppConfig);
  return { app, params, cfg: () => get(app.configStore)! };
}

describe('parameter store actions', () => {
  it('a new override entry is enabled; an old disabled one stays disabled', () => {
    const { app, params, cfg } = setup({ overrides: { off: { enabled: false, values: { video: { maxSize: 1 } } } } });
    params.setOverrideValue('new', 'video', 'maxSize', 1024);
    params.setOverrideValue('off', 'video', 'bitrate', 4);
    expect(cfg().overrides).toEqual({
      new: { enabled: true, values: { video: { maxSize: 1024 } } },
      off: { enabled: false, values: { video: { maxSize: 1, bitrate: 4 } } },
    });
    expect(app.isDirty()).toBe(true);
    params.setOverrideEnabled('new', false);
    params.setOverrideEnabled('fresh', true);
    expect(cfg().overrides!.new).toEqual({ enabled: false, values: { video: { maxSize: 1024 } } });
    expect(cfg().overrides!.fresh).toEqual({ enabled: true, values: {} });
  });

  it('app entries are enabled only when they were exactly true; disabling an empty one removes it', () => {
    const { params, cfg } = setup({ appParams: { on: { enabled: true, values: {} }, odd: { enabled: 'yes', values: {} } } });
    params.setAppParamValue('on', 'source', 'newDisplayDpi', 320);
    params.setAppParamValue('odd', 'video', 'maxSize', 720);
    params.setAppParamValue('new', 'video', 'maxSize', 720);
    expect(cfg().appParams).toMatchObject({ on: { enabled: true }, odd: { enabled: false }, new: { enabled: false } });
    params.setAppParamsEnabled('empty', false);
    expect(cfg().appParams).not.toHaveProperty('empty');
    params.setAppParamsEnabled('on', false);
    expect(cfg().appParams!.on).toEqual({ enabled: false, values: { source: { newDisplayDpi: 320 } } });
    params.removeAppParams('on');
    params.removeAppParams('never-there');
    expect(Object.keys(cfg().appParams!)).toEqual(['odd', 'new']);
  });

  it('a global edit writes the whole group of the global values', () => {
    const { params, cfg } = setup({ defaults: { video: { maxSize: 800 } } });
    params.setGlobalValue('video', 'bitrate', 16);
    const expected = { ...(builtinDefaults().video as object), maxSize: 800, bitrate: 16 };
    expect((cfg().defaults as Record<string, unknown>).video).toEqual(expected);
    expect(get(params.globalParamsStore).video).toEqual(expected);
  });

  it('nothing changes before the configuration has loaded', () => {
    const { app, params } = setup({}, false);
    params.setOverrideValue('d', 'video', 'maxSize', 1);
    params.setGlobalValue('video', 'maxSize', 1);
    expect(get(app.configStore)).toBeNull();
    expect(app.isDirty()).toBe(false);
  });

  it('derived values follow the configuration and the selected device', () => {
    const { app, params } = setup({ overrides: { d: { enabled: true, values: { video: { maxSize: 'big' } } } } });
    expect(get(params.selected)).toBeNull();
    app.selectedDeviceId.set('d');
    const sel = get(params.selected)!;
    expect(Object.keys(sel.errors)).toEqual(['video.maxSize']);
    expect([...sel.refs]).toEqual(['video.maxSize']);
    expect(Object.keys(get(params.overrideErrors).d)).toEqual(['video.maxSize']);
    expect(get(params.globalErrors)).toEqual({});
  });
});
