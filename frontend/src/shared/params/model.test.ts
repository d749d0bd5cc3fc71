import { describe, expect, it } from 'vitest';
import {
  appLaunchParams,
  appOverlay,
  deviceParams,
  errorMessage,
  globalParams,
  hasActiveOverrides,
  mergeParams,
  migrateInputModes,
  migrateInvertedToggles,
  overrideCount,
  overrideRefs,
  readNumber,
  validateField,
  validateGroup,
  validateParams,
  validatePresentGroups,
} from './model';
import { builtinDefaults, findParamField, paramPages } from './schema';
import { translateIn } from '../i18n';

function check(ref: string, value: unknown) {
  const [group, key] = ref.split('.');
  const field = findParamField(group, key);
  if (!field) throw new Error(`no field ${ref}`);
  return validateField(field, value, ref);
}

describe('schema', () => {
  it('has 67 fields on eight pages and 66 built-in defaults', () => {
    const refs = paramPages.flatMap((p) => p.cards.flatMap((c) => c.fields.map((f) => `${p.key}.${f.key}`)));
    expect(refs).toHaveLength(67);
    expect(new Set(refs).size).toBe(67);
    const defaults = builtinDefaults();
    expect(Object.keys(defaults)).toEqual(['video', 'source', 'audio', 'control', 'record', 'window', 'apps', 'advanced']);
    const defaultRefs = Object.entries(defaults).flatMap(([g, v]) => Object.keys(v as object).map((k) => `${g}.${k}`));
    expect(defaultRefs).toHaveLength(66);
    expect(refs.filter((r) => !defaultRefs.includes(r))).toEqual(['source.displayImePolicy']);
  });

  it('no built-in default fails validation', () => {
    expect(validateParams(builtinDefaults())).toEqual({});
  });

  it('card and field visibility follow the source settings', () => {
    const source = paramPages[0];
    const [origin, virtual, camera] = source.cards;
    const ime = origin.fields.find((f) => f.key === 'displayImePolicy')!;
    const displayId = origin.fields.find((f) => f.key === 'displayId')!;
    expect(virtual.showWhen!({ videoSource: 'display', displayMode: 'flex' })).toBe(true);
    expect(virtual.showWhen!({ videoSource: 'camera', displayMode: 'new' })).toBe(false);
    expect(camera.showWhen!({ videoSource: 'camera' })).toBe(true);
    expect(displayId.showWhen!({ displayMode: 'new' })).toBe(false);
    expect(ime.showWhen!({ displayMode: 'main', displayId: '2' })).toBe(true);
    expect(ime.showWhen!({ displayMode: 'main', displayId: 0 })).toBe(false);
  });
});

describe('readNumber', () => {
  it.each([
    [undefined, { kind: 'none' }],
    [null, { kind: 'none' }],
    ['', { kind: 'none' }],
    ['   ', { kind: 'none' }],
    [12, { kind: 'number', value: 12 }],
    [' 42 ', { kind: 'number', value: 42 }],
    ['0x10', { kind: 'number', value: 16 }],
    ['0o17', { kind: 'number', value: 15 }],
    ['0b101', { kind: 'number', value: 5 }],
    ['1e3', { kind: 'number', value: 1000 }],
    ['-2.5', { kind: 'number', value: -2.5 }],
    ['.5', { kind: 'number', value: 0.5 }],
    ['abc', { kind: 'nan' }],
    ['1e999', { kind: 'nan' }],
    ['Infinity', { kind: 'nan' }],
    ['12px', { kind: 'nan' }],
    [true, { kind: 'nan' }],
  ])('%j', (value, expected) => {
    expect(readNumber(value)).toEqual(expected);
  });
});

describe('validateField', () => {
  it.each([
    // numbers
    ['source.newDisplayDpi', '', null],
    ['source.newDisplayDpi', '  ', null],
    ['source.newDisplayDpi', 71, { code: 'validation.min', params: { min: 72 } }],
    ['source.newDisplayDpi', '1001', { code: 'validation.max', params: { max: 1000 } }],
    ['source.newDisplayDpi', 'abc', { code: 'validation.number' }],
    ['video.maxSize', '0x10', null],
    ['video.maxSize', '1e3', null],
    ['source.cameraZoom', 0.05, { code: 'validation.min', params: { min: 0.1 } }],
    ['record.timeLimit', 1e9, null],
    ['record.timeLimit', -1, { code: 'validation.min', params: { min: 0 } }],
    // crop
    ['video.crop', '1224:1440:0:0', null],
    ['video.crop', '0:100:0:0', { code: 'validation.cropPositive' }],
    ['video.crop', '100:0:0:0', { code: 'validation.cropPositive' }],
    ['video.crop', '1:2:3', { code: 'validation.cropFormat' }],
    ['video.crop', '-1:2:3:4', { code: 'validation.cropFormat' }],
    // sizes
    ['source.newDisplayRes', '1920x1080', null],
    ['source.newDisplayRes', '1920x1080/420', null],
    ['source.newDisplayRes', '1920X1080', { code: 'validation.newDisplayFormat' }],
    ['source.newDisplayRes', '1920x1080/', { code: 'validation.newDisplayFormat' }],
    ['source.cameraSize', '1920x1080', null],
    ['source.cameraSize', '1920x1080/420', { code: 'validation.sizeFormat' }],
    // colour
    ['window.bgColor', '#A0b1C2', null],
    ['window.bgColor', '#abc', { code: 'validation.hexColor' }],
    ['window.bgColor', 'red', { code: 'validation.hexColor' }],
    // port
    ['advanced.port', '27183:27199', null],
    ['advanced.port', '5000', null],
    ['advanced.port', '65535', null],
    ['advanced.port', '27199:27183', { code: 'validation.port' }],
    ['advanced.port', '0', { code: 'validation.port' }],
    ['advanced.port', '70000', { code: 'validation.port' }],
    ['advanced.port', '1:2:3', { code: 'validation.port' }],
    // tunnel host
    ['advanced.tunnelHost', '  localhost  ', null],
    ['advanced.tunnelHost', 'local host', { code: 'validation.noSpace' }],
    // quotes
    ['advanced.customArgs', `--window-title "it's"`, { code: 'validation.quotePair' }],
    ['advanced.customArgs', `--window-title "a b" 'c'`, null],
    // selects
    ['video.videoCodec', '', null],
    ['video.renderFit', '', null],
    ['video.renderFit', ' stretched ', null],
    ['video.renderFit', 'zoom', { code: 'validation.select' }],
    ['control.keyboard', null, null],
    // never errors
    ['video.angle', 'bogus', null],
    ['control.shortMod', 'x', null],
    ['audio.audioOff', 'yes', null],
    ['video.videoEncoder', 'anything at all', null],
  ])('%s = %j', (ref, value, expected) => {
    const err = check(ref, value);
    if (expected === null) expect(err).toBeNull();
    else expect(err).toEqual({ ...expected, fieldRef: ref });
  });
});

describe('validate groups and objects', () => {
  it('checks only known keys that are present', () => {
    expect(validateGroup('video', { maxSize: 'x', unknownKey: 'x' })).toEqual({
      'video.maxSize': { code: 'validation.number', fieldRef: 'video.maxSize' },
    });
    expect(validateGroup('video', 'not an object')).toEqual({});
  });

  it('validatePresentGroups skips non-object groups', () => {
    expect(Object.keys(validatePresentGroups({ video: { maxSize: 9999 }, audio: [1], window: 'x' }))).toEqual(['video.maxSize']);
  });

  it('errorMessage names the field by its label or reference', () => {
    const t = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);
    expect(errorMessage({ code: 'validation.min', params: { min: 72 }, fieldRef: 'source.newDisplayDpi' }, t)).toBe(
      'Density (DPI) must be at least 72',
    );
    expect(errorMessage({ code: 'validation.number', fieldRef: 'video.maxSize' }, t)).toBe('--max-size must be a number');
    expect(errorMessage({ code: 'validation.number', fieldRef: 'video.nope' }, t)).toBe('video.nope must be a number');
  });
});

describe('merges', () => {
  it('mergeParams copies base, lays object groups over it and changes neither input', () => {
    const base = { video: { maxSize: 1, bitrate: 2 }, extra: 5 };
    const overlay = { video: { bitrate: 3 }, audio: { audioOff: false }, window: [1], apps: 'x' };
    const merged = mergeParams(base, overlay);
    expect(merged).toEqual({ video: { maxSize: 1, bitrate: 3 }, extra: 5, audio: { audioOff: false } });
    (merged.video as Record<string, unknown>).maxSize = 99;
    expect(base.video.maxSize).toBe(1);
    expect(mergeParams(undefined, null)).toEqual({});
  });

  it('a device entry counts unless enabled is exactly false; an app entry only when exactly true', () => {
    const config = {
      defaults: { video: { maxSize: 800 } },
      overrides: { a: { values: { video: { maxSize: 1 } } }, b: { enabled: false, values: { video: { maxSize: 2 } } } },
      appParams: { p: { values: { video: { maxSize: 3 } } }, q: { enabled: true, values: { video: { maxSize: 4 } } } },
    };
    expect((deviceParams(config, 'a').video as Record<string, unknown>).maxSize).toBe(1);
    expect((deviceParams(config, 'b').video as Record<string, unknown>).maxSize).toBe(800);
    expect((deviceParams(config, 'none').video as Record<string, unknown>).maxSize).toBe(800);
    expect(appOverlay(config, 'p')).toEqual({});
    expect(appOverlay(config, 'q')).toEqual({ video: { maxSize: 4 } });
    expect([...overrideRefs(config.overrides.a)]).toEqual(['video.maxSize']);
    expect(overrideRefs(config.overrides.b).size).toBe(0);
    expect(hasActiveOverrides(config.overrides.a)).toBe(true);
    expect(hasActiveOverrides({ enabled: true, values: { video: {} } })).toBe(false);
    expect(overrideCount({ video: { a: 1, b: 2 }, audio: [1], apps: { c: 3 } })).toBe(3);
    expect(globalParams(null)).toEqual(builtinDefaults());
  });

  it.each([
    ['main', { newDisplayDpi: '320' }, 'new'],
    ['flex', { newDisplayDpi: '320' }, 'flex'],
    ['main', { newDisplayRes: '  ' }, 'main'],
    ['main', { videoCodec: 'h265' }, 'main'],
  ])('an app overlay on displayMode %s with %j gives %s', (mode, source, expected) => {
    const config = {
      defaults: { source: { displayMode: mode } },
      appParams: { p: { enabled: true, values: { source } } },
    };
    expect((appLaunchParams(config, 'd', 'p').source as Record<string, unknown>).displayMode).toBe(expected);
  });
});

describe('migrations', () => {
  it.each([
    ['old false becomes inverted true', { control: { clipboard: false } }, { control: { clipboardOff: true } }, true],
    ['old true becomes inverted false', { control: { clipboard: true } }, { control: { clipboardOff: false } }, true],
    ['any other old value gives false', { window: { aspectLock: 'no' } }, { window: { aspectLockOff: false } }, true],
    ['both present: nothing changes', { advanced: { cleanup: false, cleanupOff: false } }, { advanced: { cleanup: false, cleanupOff: false } }, false],
    ['array groups are skipped', { control: [false] }, { control: [false] }, false],
  ])('toggle keys: %s', (_name, input, expected, changed) => {
    const value = structuredClone(input);
    expect(migrateInvertedToggles(value)).toBe(changed);
    expect(value).toEqual(expected);
  });

  it('input modes: uhid goes back to the defaults once, in defaults and overrides but not app params', () => {
    const config: Record<string, unknown> = {
      defaults: { control: { keyboard: 'uhid', mouse: 'uhid', gamepad: 'uhid' } },
      overrides: { d: { enabled: true, values: { control: { mouse: 'uhid', keyboard: 'aoa' } } } },
      appParams: { p: { enabled: true, values: { control: { keyboard: 'uhid' } } } },
      migrations: { other: 1 },
    };
    expect(migrateInputModes(config)).toBe(true);
    expect(config.defaults).toEqual({ control: { keyboard: 'sdk', mouse: 'sdk', gamepad: 'disabled' } });
    expect((config.overrides as never as Record<string, { values: unknown }>).d.values).toEqual({ control: { mouse: 'sdk', keyboard: 'aoa' } });
    expect(config.appParams).toEqual({ p: { enabled: true, values: { control: { keyboard: 'uhid' } } } });
    expect(config.migrations).toEqual({ other: 1, inputModeDefaults: true });
    // A later "uhid" stays.
    (config.defaults as { control: Record<string, unknown> }).control.keyboard = 'uhid';
    expect(migrateInputModes(config)).toBe(false);
    expect((config.defaults as { control: Record<string, unknown> }).control.keyboard).toBe('uhid');
  });

  it('input modes report a change even when nothing was uhid', () => {
    const config: Record<string, unknown> = { defaults: {} };
    expect(migrateInputModes(config)).toBe(true);
    expect(config.migrations).toEqual({ inputModeDefaults: true });
  });
});
