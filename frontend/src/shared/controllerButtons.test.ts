import { describe, expect, it } from 'vitest';
import {
  controllerButtonIds,
  moveControllerButton,
  normalizeControllerPrefs,
  toggleControllerButton,
  type ControllerPrefs,
} from './controllerButtons';

const all = [...controllerButtonIds];
const defaults8 = all.slice(0, 8);

describe('normalizeControllerPrefs', () => {
  it.each([
    ['not an object', 'x', { autoShow: false, dock: 'left', enabled: defaults8, disabled: ['recents'] }],
    ['empty enabled list', { enabled: [] }, { autoShow: false, dock: 'left', enabled: defaults8, disabled: ['recents'] }],
    [
      'duplicates and unknown ids, no disabled list',
      { enabled: ['home', 'home', 'laser'], dock: 'bottom', autoShow: 'yes' },
      { autoShow: false, dock: 'bottom', enabled: ['home'], disabled: all.slice(1) },
    ],
    [
      'disabled keeps its order, skips taken ids and fills the rest in table order',
      { enabled: ['power', 'back'], disabled: ['mute', 'back', 7, 'home'], dock: 'top', autoShow: true },
      { autoShow: true, dock: 'left', enabled: ['power', 'back'], disabled: ['mute', 'home', 'menu', 'screenshot', 'volumeUp', 'volumeDown', 'recents'] },
    ],
  ])('%s', (_n, input, expected) => {
    expect(normalizeControllerPrefs(input)).toEqual(expected);
  });
});

describe('toggle and move', () => {
  const prefs = (enabled: string[], disabled: string[]): ControllerPrefs =>
    ({ autoShow: false, dock: 'left', enabled, disabled }) as ControllerPrefs;

  it('disabling the only enabled button is refused, otherwise it moves to the end', () => {
    expect(toggleControllerButton(prefs(['home'], all.slice(1)), 'home')).toBeNull();
    expect(toggleControllerButton(prefs(['home', 'back'], ['menu']), 'home')).toMatchObject({ enabled: ['back'], disabled: ['menu', 'home'] });
    expect(toggleControllerButton(prefs(['home'], ['menu', 'back']), 'back')).toMatchObject({ enabled: ['home', 'back'], disabled: ['menu'] });
  });

  it.each([
    [['home', 'back'], ['menu'], 'menu', 'enabled', 1, ['home', 'menu', 'back'], []],
    [['home', 'back'], ['menu'], 'home', 'enabled', 99, ['back', 'home'], ['menu']],
    [['home', 'back'], ['menu'], 'back', 'disabled', -3, ['home'], ['back', 'menu']],
    [['home', 'back', 'menu'], [], 'home', 'enabled', 2, ['back', 'menu', 'home'], []],
  ] as const)('move %j/%j %s to %s at %i', (en, dis, id, zone, index, expEn, expDis) => {
    expect(moveControllerButton(prefs([...en], [...dis]), id, zone, index)).toMatchObject({ enabled: expEn, disabled: expDis });
  });

  it('moving the only enabled button into disabled is refused', () => {
    expect(moveControllerButton(prefs(['home'], ['back']), 'home', 'disabled', 0)).toBeNull();
  });
});
