import { describe, expect, it } from 'vitest';
import { translateIn } from '../../shared/i18n';
import { findParamField, paramPages, type FieldType, type ParamField } from '../../shared/params/schema';
import {
  choiceOptions,
  chosenIndex,
  chipActive,
  controlFor,
  fieldHelp,
  fieldMessage,
  inputNeedsUpdate,
  inputText,
  numberFromInput,
  numberFromSlider,
  rangeFill,
  rangePosition,
  rangeValueText,
  selectButtonText,
  toggleChip,
} from './fields';

const en = (key: string, params?: Record<string, unknown>) => translateIn('en', key, params);

function field(ref: string): ParamField {
  const [g, k] = ref.split('.');
  const f = findParamField(g, k);
  if (!f) throw new Error(`no field ${ref}`);
  return f;
}

describe('control by field type', () => {
  it.each<[FieldType, string]>([
    ['toggle', 'switch'],
    ['segmented', 'segmented'],
    ['select', 'select'],
    ['chips', 'chips'],
    ['range', 'range'],
    ['textarea', 'textarea'],
    ['number', 'number'],
    ['text', 'text'],
  ])('%s fields get a %s', (type, kind) => {
    expect(controlFor({ type })).toBe(kind);
  });

  it('every field of the schema gets a control of its own type', () => {
    for (const p of paramPages)
      for (const c of p.cards)
        for (const f of c.fields) expect(controlFor(f), `${p.key}.${f.key}`).toBe(f.type === 'toggle' ? 'switch' : f.type);
  });

  it('an unknown type falls back to a text input rather than drawing nothing', () => {
    expect(controlFor({ type: 'colour' as FieldType })).toBe('text');
  });
});

describe('range value text and fill', () => {
  it.each<[string, unknown, string]>([
    ['video.bitrate', 0, 'Auto'],
    ['video.bitrate', '', 'Auto'],
    ['video.bitrate', undefined, 'Auto'],
    ['video.bitrate', '0', 'Auto'],
    ['video.bitrate', 8, '8 Mbps'],
    ['video.maxSize', 1920, '1920 px'],
    ['video.maxFps', 0, 'No limit'],
    ['video.maxFps', 60, '60'],
    ['audio.audioBitrate', 128, '128 Kbps'],
    ['video.bitrate', 'lots', 'lots Mbps'],
  ])('%s = %j shows %j', (ref, value, text) => {
    expect(rangeValueText(field(ref), value, en)).toBe(text);
  });

  it('a field without a zero text shows nothing for an empty value and the plain number otherwise', () => {
    expect(rangeValueText({ unit: 'px' }, '', en)).toBe('');
    expect(rangeValueText({ unit: 'px' }, 0, en)).toBe('0 px');
    expect(rangeValueText({}, 5, en)).toBe('5');
  });

  it.each<[unknown, number, number]>([
    [0, 0, 0],
    [1280, 1280, 50],
    [2560, 2560, 100],
    [5000, 5000, 100],
    [-64, -64, 0],
    ['640', 640, 25],
    ['big', 0, 0],
    [undefined, 0, 0],
  ])('max size %j sits at %d and fills %d %%', (value, position, fill) => {
    expect(rangePosition(value)).toBe(position);
    expect(rangeFill(field('video.maxSize'), value)).toBe(fill);
  });

  it('a degenerate range fills nothing instead of dividing by zero', () => {
    expect(rangeFill({ min: 5, max: 5 }, 5)).toBe(0);
  });
});

describe('inputs', () => {
  it.each<[string, number | '']>([
    ['', ''],
    ['   ', ''],
    ['42', 42],
    [' 1.5 ', 1.5],
    ['-3', -3],
    ['1e3', 1000],
    ['abc', ''],
  ])('a number input holding %j sends %j', (raw, sent) => {
    expect(numberFromInput(raw)).toBe(sent);
  });

  it('a slider always sends a number', () => {
    expect(numberFromSlider('64')).toBe(64);
    expect(numberFromSlider('')).toBe(0);
  });

  it.each<[unknown, string]>([
    [undefined, ''],
    [null, ''],
    ['', ''],
    [0, '0'],
    [1.5, '1.5'],
    ['1920x1080', '1920x1080'],
    [['a', 'b'], 'a,b'],
  ])('a stored %j shows as %j', (value, text) => {
    expect(inputText(value)).toBe(text);
  });
});

describe('keeping half-typed input', () => {
  it.each<[string, unknown, 'number' | 'text', boolean]>([
    ['1.0', 1, 'number', false],
    ['1.', 1, 'number', false],
    ['1e3', 1000, 'number', false],
    ['', '', 'number', false],
    ['', undefined, 'number', false],
    ['  ', '', 'number', false],
    ['5', 6, 'number', true],
    ['5', '', 'number', true],
    ['', 7, 'number', true],
    ['abc', '', 'number', true],
    ['5', '5', 'number', false],
    ['hello ', 'hello ', 'text', false],
    ['hello', 'hello ', 'text', true],
    ['', undefined, 'text', false],
  ])('an input showing %j for the stored %j (%s) is rewritten: %s', (current, value, kind, rewrite) => {
    expect(inputNeedsUpdate(current, value, kind)).toBe(rewrite);
  });
});

describe('chips', () => {
  it.each<[unknown, string, unknown[]]>([
    [[], 'lalt', ['lalt']],
    [['lalt'], 'lsuper', ['lalt', 'lsuper']],
    [['lalt', 'lsuper', 'rctrl'], 'lsuper', ['lalt', 'rctrl']],
    ['lalt', 'lalt', ['lalt']],
    [undefined, 'ralt', ['ralt']],
    [{ lalt: true }, 'lalt', ['lalt']],
  ])('%j pressing %s gives %j', (value, option, next) => {
    expect(toggleChip(value, option)).toEqual(next);
  });

  it('a chip press never changes the array it was given', () => {
    const value = ['lalt'];
    toggleChip(value, 'lalt');
    toggleChip(value, 'rctrl');
    expect(value).toEqual(['lalt']);
  });

  it('only an array marks chips active', () => {
    expect(chipActive(['lalt'], 'lalt')).toBe(true);
    expect(chipActive(['lalt'], 'ralt')).toBe(false);
    expect(chipActive('lalt', 'lalt')).toBe(false);
  });
});

describe('select and segmented options', () => {
  it('labels come from the option key, its label or its value', () => {
    expect(choiceOptions(field('source.displayMode'), en)).toEqual([
      { value: 'main', label: 'Main display' },
      { value: 'new', label: 'Virtual display' },
      { value: 'flex', label: 'Flex Display' },
    ]);
    expect(choiceOptions(field('video.videoCodec'), en).slice(0, 2)).toEqual([
      { value: '', label: 'Auto' },
      { value: 'h264', label: 'h264' },
    ]);
  });

  it.each<[string, unknown, number, string]>([
    ['video.videoCodec', 'h265', 2, 'h265'],
    ['video.videoCodec', ' av1 ', 3, 'av1'],
    ['video.videoCodec', '', 0, 'Auto'],
    ['source.displayImePolicy', undefined, 0, 'Default (local)'],
    ['video.renderFit', 'zoom', -1, 'zoom'],
    ['video.renderFit', undefined, -1, ''],
    ['control.keyboard', 42, -1, '42'],
    ['video.angle', 90, 1, '90'],
  ])('%s holding %j picks option %d and shows %j', (ref, value, index, text) => {
    const options = choiceOptions(field(ref), en);
    expect(chosenIndex(options, value)).toBe(index);
    expect(selectButtonText(options, value)).toBe(text);
  });
});

describe('message and help', () => {
  it('the validation message wins over the hint; without either there is no line', () => {
    const crop = field('video.crop');
    expect(fieldMessage(crop, null, en)).toBeNull();
    expect(fieldMessage(crop, { code: 'validation.cropFormat', fieldRef: 'video.crop' }, en)).toEqual({
      text: '--crop W:H:X:Y must be W:H:X:Y with four integers',
      error: true,
    });
    const fps = field('source.cameraFps');
    expect(fieldMessage(fps, null, en)).toEqual({ text: 'Empty uses the Android default of 30 fps', error: false });
    expect(fieldMessage(fps, { code: 'validation.min', params: { min: 1 }, fieldRef: 'source.cameraFps' }, en)).toEqual({
      text: '--camera-fps must be at least 1',
      error: true,
    });
  });

  it('a saved select value outside the options shows the select message', () => {
    const codec = field('video.videoCodec');
    expect(fieldMessage(codec, { code: 'validation.select', fieldRef: 'video.videoCodec' }, en)?.text).toBe(
      '--video-codec is not one of the available options',
    );
  });

  it('a replacement hint stands in for the field own one', () => {
    expect(fieldMessage(field('source.newDisplayDpi'), null, en, 'appParams.newDisplayDpi.hint')?.text).toBe(
      'Empty inherits device/global parameters; if neither sets it, the main density is scaled to the new resolution (Flex uses 160)',
    );
  });

  it('the help popover is titled with the label and holds one paragraph per detail key', () => {
    const help = fieldHelp(field('video.hwdec'), en)!;
    expect(help.label).toBe('About --hwdec');
    expect(help.title).toBe('--hwdec');
    expect(help.paragraphs).toHaveLength(4);
    for (const p of help.paragraphs) expect(p).not.toMatch(/^param\./);
    expect(fieldHelp(field('source.displayMode'), en)!.label).toBe('About Display mode');
    expect(fieldHelp({ ...field('video.hwdec'), detailKeys: [] }, en)).toBeNull();
  });

  it('every help paragraph and hint of the schema has a text in both languages', () => {
    for (const lang of ['en', 'zh'] as const) {
      const t = (k: string, p?: Record<string, unknown>) => translateIn(lang, k, p);
      for (const page of paramPages)
        for (const card of page.cards)
          for (const f of card.fields) {
            for (const p of fieldHelp(f, t)!.paragraphs) expect(p, `${lang} ${page.key}.${f.key}`).not.toMatch(/^param\./);
            const hint = fieldMessage(f, null, t);
            if (hint) expect(hint.text, `${lang} ${page.key}.${f.key}`).not.toMatch(/^param\./);
          }
    }
  });
});
