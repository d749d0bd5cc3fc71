import { describe, expect, it } from 'vitest';
import { defaultDeviceList, type AppConfig, type Device } from '../../shared/config';
import { globalParams } from '../../shared/params/model';
import {
  appDialogView,
  connectionIdOf,
  devicePanelView,
  needsLift,
  overrideSwitchOn,
  subsetGroups,
  wheelScroll,
  type GroupView,
} from './dialogView';

const phone: Device = { id: 'd1', alias: 'Pixel', kind: 'usb', serial: 'ABC123', ip: '', port: 0, connectionId: 'ABC123' };

function config(extra: Partial<AppConfig> = {}): AppConfig {
  return { devices: [phone], deviceList: defaultDeviceList(), overrides: {}, appParams: {}, ...extra } as AppConfig;
}

const slot = (groups: GroupView[], ref: string) => groups.flatMap((g) => g.fields).find((f) => f.ref === ref);
const refs = (groups: GroupView[]) => groups.map((g) => [g.titleKey, g.fields.map((f) => f.ref)]);

describe('device parameter panel', () => {
  it('without an entry it shows the global values, an enabled switch and the global command', () => {
    const v = devicePanelView(config({ defaults: { video: { maxSize: 1920 } } }), phone, 'd1');
    expect(v.alias).toBe('Pixel');
    expect(v.enabled).toBe(true);
    expect(v.showDisabledNote).toBe(false);
    expect(refs(v.groups)).toEqual([
      ['device.params.group.video', ['video.maxSize', 'video.bitrate', 'video.maxFps', 'video.crop', 'source.displayId']],
      ['device.params.group.window', ['window.windowTitle', 'window.fullscreen', 'control.turnScreenOff', 'control.noControl']],
      ['device.params.group.record', ['record.recordPath', 'audio.audioOff']],
      ['device.params.group.apps', ['apps.startApp', 'advanced.customArgs']],
    ]);
    expect(v.groups.map((g) => g.span2)).toEqual([false, false, false, true]);
    expect(slot(v.groups, 'video.maxSize')!.value).toBe(1920);
    expect(v.preview).toEqual({ head: 'scrcpy -s ABC123 ', args: ['-m 1920', '--no-audio'], line: 'scrcpy -s ABC123 -m 1920 --no-audio' });
    expect(v.invalidCount).toBe(0);
  });

  it('an entry value wins in the field and in the command, also over custom arguments', () => {
    const cfg = config({
      defaults: { advanced: { customArgs: '--max-size 800 --fullscreen' } },
      overrides: { d1: { enabled: true, values: { video: { maxSize: 1024 } } } },
    });
    const v = devicePanelView(cfg, phone, 'd1');
    expect(slot(v.groups, 'video.maxSize')!.value).toBe(1024);
    expect(slot(v.groups, 'advanced.customArgs')!.value).toBe('--max-size 800 --fullscreen');
    expect(v.preview!.args).toEqual(['-m 1024', '--no-audio', '--fullscreen']);
  });

  it('switching the entry off keeps and shows its values, notes it, and drops them from the command', () => {
    const cfg = config({ overrides: { d1: { enabled: false, values: { video: { maxSize: 1024 } } } } });
    const v = devicePanelView(cfg, phone, 'd1');
    expect(v.enabled).toBe(false);
    expect(v.showDisabledNote).toBe(true);
    expect(slot(v.groups, 'video.maxSize')!.value).toBe(1024);
    expect(v.preview!.args).toEqual(['--no-audio']);
  });

  it('an entry that is off without values has no note', () => {
    for (const values of [{}, { video: {} }, undefined, { video: [1] }]) {
      const v = devicePanelView(config({ overrides: { d1: { enabled: false, values } } }), phone, 'd1');
      expect(v.showDisabledNote, JSON.stringify(values)).toBe(false);
    }
  });

  it.each<[string, Partial<Device>]>([
    ['no connection id', { connectionId: undefined }],
    ['an empty connection id', { connectionId: '' }],
    ['a blank connection id', { connectionId: '  ' }],
  ])('a device with %s has no command', (_name, change) => {
    const v = devicePanelView(config(), { ...phone, ...change }, 'd1');
    expect(v.preview).toBeNull();
  });

  it('an unknown device has no alias and no command but still edits its entry', () => {
    const v = devicePanelView(config({ overrides: { gone: { values: { video: { bitrate: 8 } } } } }), undefined, 'gone');
    expect(v.alias).toBeNull();
    expect(v.preview).toBeNull();
    expect(slot(v.groups, 'video.bitrate')!.value).toBe(8);
  });

  it('field errors come from the entry own values; the count covers the merged parameters', () => {
    const cfg = config({
      defaults: { window: { bgColor: 'red' } },
      overrides: { d1: { values: { video: { crop: '0:10:0:0', maxSize: 'wide' } } } },
    });
    const v = devicePanelView(cfg, phone, 'd1');
    expect(slot(v.groups, 'video.crop')!.error?.code).toBe('validation.cropPositive');
    expect(slot(v.groups, 'video.maxSize')!.error?.code).toBe('validation.number');
    expect(slot(v.groups, 'window.windowTitle')!.error).toBeNull();
    expect(v.invalidCount).toBe(3);
    expect(v.preview!.args).not.toContain('--crop=0:10:0:0');
  });

  it('a global invalid value shown in the panel is not marked there', () => {
    const v = devicePanelView(config({ defaults: { video: { crop: 'x' } } }), phone, 'd1');
    expect(slot(v.groups, 'video.crop')).toMatchObject({ value: 'x', error: null });
    expect(v.invalidCount).toBe(1);
  });

  it.each<[string, Partial<AppConfig>, boolean]>([
    ['the main display', {}, true],
    ['a global virtual display', { defaults: { source: { displayMode: 'new' } } }, false],
    ['the device camera', { overrides: { d1: { values: { source: { videoSource: 'camera' } } } } }, false],
    ['a camera entry that is off', { overrides: { d1: { enabled: false, values: { source: { videoSource: 'camera' } } } } }, true],
  ])('the display id shows for %s: %s', (_name, extra, shown) => {
    const v = devicePanelView(config(extra), phone, 'd1');
    expect(slot(v.groups, 'source.displayId') !== undefined).toBe(shown);
  });

  it('a group whose fields all fail their rules is left out', () => {
    const groups = subsetGroups({
      subset: [
        { titleKey: 'only-id', refs: ['source.displayId'] },
        { titleKey: 'unknown-field', refs: ['video.nothing'] },
        { titleKey: 'video', refs: ['video.maxSize'] },
      ],
      values: {},
      fallback: globalParams(null),
      rules: { source: { displayMode: 'flex' } },
    });
    expect(refs(groups)).toEqual([['video', ['video.maxSize']]]);
  });

  it.each<[unknown, boolean]>([
    [undefined, true],
    [{ values: {} }, true],
    [{ enabled: true }, true],
    [{ enabled: 'no' }, true],
    [{ enabled: false }, false],
    [null, false],
  ])('the switch of entry %j is on: %s', (entry, on) => {
    expect(overrideSwitchOn(entry)).toBe(on);
  });

  it('a connection id is used as it is', () => {
    expect(connectionIdOf({ connectionId: '192.168.1.5:5555' })).toBe('192.168.1.5:5555');
    expect(connectionIdOf(undefined)).toBeNull();
  });
});

describe('app parameter dialog', () => {
  it('shows the app subset unfiltered, with the global (not device) value where the app holds none', () => {
    const cfg = config({
      defaults: { video: { maxFps: 30 } },
      overrides: { d1: { values: { video: { maxFps: 90, bitrate: 12 } } } },
      appParams: { 'org.example': { enabled: true, values: { video: { bitrate: 4 } } } },
    });
    const v = appDialogView(cfg, 'org.example');
    expect(refs(v.groups)).toEqual([
      ['appParams.group.display', ['source.newDisplayRes', 'source.newDisplayDpi', 'source.displayImePolicy', 'source.noVdDestroy']],
      ['appParams.group.video', ['video.maxFps', 'video.bitrate', 'video.videoCodec']],
    ]);
    expect(slot(v.groups, 'video.maxFps')!.value).toBe(30);
    expect(slot(v.groups, 'video.bitrate')!.value).toBe(4);
    expect(v.enabled).toBe(true);
  });

  it('the display size and density carry the app-level hints; the others keep their own', () => {
    const v = appDialogView(config(), 'pkg');
    expect(slot(v.groups, 'source.newDisplayRes')!.hintKey).toBe('appParams.newDisplayRes.hint');
    expect(slot(v.groups, 'source.newDisplayDpi')!.hintKey).toBe('appParams.newDisplayDpi.hint');
    expect(slot(v.groups, 'source.noVdDestroy')!.hintKey).toBeUndefined();
  });

  it.each<[unknown, boolean, boolean]>([
    [undefined, false, false],
    [{ values: { video: { bitrate: 4 } } }, false, true],
    [{ enabled: 'true', values: { video: { bitrate: 4 } } }, false, true],
    [{ enabled: true, values: { video: { bitrate: 4 } } }, true, false],
    [{ enabled: false, values: {} }, false, false],
  ])('entry %j: switch on %s, note %s', (entry, on, note) => {
    const v = appDialogView(config({ appParams: entry === undefined ? {} : { pkg: entry } }), 'pkg');
    expect(v.enabled).toBe(on);
    expect(v.showDisabledNote).toBe(note);
  });

  it('errors come from the app own values, also while the entry is off', () => {
    const cfg = config({
      defaults: { video: { videoCodec: 'mpeg2' } },
      appParams: { pkg: { enabled: false, values: { source: { newDisplayRes: '1920*1080', newDisplayDpi: 50 } } } },
    });
    const v = appDialogView(cfg, 'pkg');
    expect(slot(v.groups, 'source.newDisplayRes')!.error?.code).toBe('validation.newDisplayFormat');
    expect(slot(v.groups, 'source.newDisplayDpi')!.error).toMatchObject({ code: 'validation.min', params: { min: 72 } });
    expect(slot(v.groups, 'video.videoCodec')).toMatchObject({ value: 'mpeg2', error: null });
  });
});

describe('preview wheel', () => {
  const box = { scrollLeft: 100, scrollWidth: 1000, clientWidth: 300 };
  it.each<[string, { deltaX: number; deltaY: number; deltaMode: number }, number | null]>([
    ['a vertical pixel turn scrolls sideways', { deltaX: 0, deltaY: 50, deltaMode: 0 }, 150],
    ['up scrolls back', { deltaX: 0, deltaY: -50, deltaMode: 0 }, 50],
    ['lines count 16 px', { deltaX: 0, deltaY: 3, deltaMode: 1 }, 148],
    ['pages count one width', { deltaX: 0, deltaY: 1, deltaMode: 2 }, 400],
    ['the larger delta wins', { deltaX: -30, deltaY: 10, deltaMode: 0 }, 70],
    ['clamped at the end', { deltaX: 0, deltaY: 5000, deltaMode: 0 }, 700],
    ['clamped at the start', { deltaX: 0, deltaY: -5000, deltaMode: 0 }, 0],
  ])('%s', (_name, e, left) => {
    expect(wheelScroll(e, box)).toBe(left);
  });

  it('a line that fits its box (within a pixel) leaves the wheel to the page', () => {
    expect(wheelScroll({ deltaX: 0, deltaY: 50, deltaMode: 0 }, { scrollLeft: 0, scrollWidth: 301, clientWidth: 300 })).toBeNull();
  });
});

describe('keeping a focused field in view', () => {
  it.each<[number, number, boolean]>([
    [100, 600, false],
    [380, 600, false],
    [381, 600, true],
    [590, 600, true],
  ])('a field ending at %d in a body ending at %d lifts: %s', (field, body, lift) => {
    expect(needsLift(field, body)).toBe(lift);
  });
});
