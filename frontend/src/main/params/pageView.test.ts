import { describe, expect, it } from 'vitest';
import { globalParams, validateParams } from '../../shared/params/model';
import { paramPages, type GroupValues } from '../../shared/params/schema';
import { DEVICE_SUBSET, APP_SUBSET } from './dialogView';
import { advancedPageCards, findCard, groupCopy, pageCards, parameterPage, PARAMETER_PAGE_KEYS } from './pageView';

function sourceCards(values: GroupValues) {
  const page = parameterPage('source');
  const copy = { ...groupCopy(globalParams(null), 'source'), ...values };
  return pageCards(page, copy, {}).map((c) => [c.titleKey, c.fields.map((f) => f.key)]);
}

describe('parameter page cards', () => {
  it.each<[string, GroupValues, [string, string[]][]]>([
    [
      'the main display',
      {},
      [['param.source.origin.title', ['videoSource', 'displayMode', 'displayId']]],
    ],
    [
      'a secondary display adds the IME policy',
      { displayId: 2 },
      [['param.source.origin.title', ['videoSource', 'displayMode', 'displayId', 'displayImePolicy']]],
    ],
    [
      'a virtual display',
      { displayMode: 'new' },
      [
        ['param.source.origin.title', ['videoSource', 'displayMode', 'displayImePolicy']],
        ['param.source.virtual.title', ['newDisplayRes', 'newDisplayDpi', 'noVdDestroy']],
      ],
    ],
    [
      'Flex Display',
      { displayMode: 'flex', displayId: 3 },
      [
        ['param.source.origin.title', ['videoSource', 'displayMode', 'displayImePolicy']],
        ['param.source.virtual.title', ['newDisplayRes', 'newDisplayDpi', 'noVdDestroy']],
      ],
    ],
    [
      'the camera hides the display mode, display id and virtual display',
      { videoSource: 'camera', displayMode: 'new', displayId: 2 },
      [
        ['param.source.origin.title', ['videoSource']],
        ['param.source.camera.title', ['cameraFacing', 'cameraSize', 'cameraFps', 'cameraZoom', 'cameraTorch']],
      ],
    ],
  ])('source page: %s', (_name, values, expected) => {
    expect(sourceCards(values)).toEqual(expected);
  });

  it('each field takes its value from the copy and its error from the map under its reference', () => {
    const copy = { ...groupCopy(globalParams(null), 'video'), crop: '1:2', maxSize: 'huge' };
    const errors = validateParams({ video: copy });
    const slots = pageCards(parameterPage('video'), copy, errors).flatMap((c) => c.fields);
    const crop = slots.find((s) => s.ref === 'video.crop')!;
    expect(crop.value).toBe('1:2');
    expect(crop.error?.code).toBe('validation.cropFormat');
    expect(slots.find((s) => s.ref === 'video.maxSize')!.error?.code).toBe('validation.number');
    expect(slots.find((s) => s.ref === 'video.bitrate')!).toMatchObject({ value: 0, error: null, group: 'video', key: 'bitrate' });
  });

  it('a copy is its own object: editing it leaves the global values alone', () => {
    const globals = globalParams(null);
    const copy = groupCopy(globals, 'video');
    copy.maxSize = 1;
    expect((globals.video as GroupValues).maxSize).toBe(0);
    expect(groupCopy({ video: [1, 2] }, 'video')).toEqual({});
  });

  it('the six sidebar pages are the first six groups, and span2 cards say so', () => {
    expect(PARAMETER_PAGE_KEYS.map((k) => parameterPage(k).key)).toEqual(['source', 'video', 'audio', 'control', 'record', 'window']);
    const custom = advancedPageCards().find((c) => c.card.titleKey === 'param.advanced.custom.title')!;
    expect(pageCards({ key: 'advanced', titleKey: '', subtitleKey: '', cards: [custom.card] }, {}, {})[0].span2).toBe(true);
  });

  it('the More page shows launch app, then network, then custom arguments', () => {
    expect(advancedPageCards().map(({ group, card }) => [group, card.titleKey, card.fields.map((f) => f.key)])).toEqual([
      ['apps', 'param.apps.launch.title', ['startApp']],
      ['advanced', 'param.advanced.network.title', ['port', 'tunnelHost']],
      ['advanced', 'param.advanced.custom.title', ['customArgs']],
    ]);
  });

  it('every field of the model is on a page: the six pages, More, or the run-log card of Settings', () => {
    const all = paramPages.flatMap((p) => p.cards.flatMap((c) => c.fields.map((f) => `${p.key}.${f.key}`)));
    const shown = [
      ...PARAMETER_PAGE_KEYS.flatMap((k) => parameterPage(k).cards.flatMap((c) => c.fields.map((f) => `${k}.${f.key}`))),
      ...advancedPageCards().flatMap(({ group, card }) => card.fields.map((f) => `${group}.${f.key}`)),
      ...findCard('advanced', 'param.advanced.runLog.title')!.fields.map((f) => `advanced.${f.key}`),
    ];
    expect(new Set(shown)).toEqual(new Set(all));
    expect(shown).toHaveLength(all.length);
  });

  it('the dialog subsets name fields of the schema only', () => {
    const all = new Set(paramPages.flatMap((p) => p.cards.flatMap((c) => c.fields.map((f) => `${p.key}.${f.key}`))));
    for (const g of [...DEVICE_SUBSET, ...APP_SUBSET]) for (const ref of g.refs) expect(all.has(ref), ref).toBe(true);
  });
});
