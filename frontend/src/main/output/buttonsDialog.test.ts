import { describe, expect, it } from 'vitest';
import { defaultControllerPrefs, type ControllerButtonId, type ControllerPrefs } from '../../shared/controllerButtons';
import { config } from '../state/fixtures.test-support';
import {
  drop,
  dropTarget,
  handleKey,
  movePointer,
  pressHandle,
  resetButtons,
  targetZone,
  withControllerPrefs,
  type ChipBox,
  type Hit,
} from './buttonsDialog';

const prefs = (enabled: ControllerButtonId[], disabled: ControllerButtonId[], extra: Partial<ControllerPrefs> = {}): ControllerPrefs => ({
  autoShow: false,
  dock: 'left',
  enabled,
  disabled,
  ...extra,
});
const base = prefs(['home', 'back', 'menu'], ['power', 'recents']);

describe('keys on a handle', () => {
  it.each([
    ['Space disables an enabled one (to the end of disabled)', 'back', ' ', { kind: 'changed', prefs: prefs(['home', 'menu'], ['power', 'recents', 'back']) }],
    ['Enter enables a disabled one (to the end of enabled)', 'power', 'Enter', { kind: 'changed', prefs: prefs(['home', 'back', 'menu', 'power'], ['recents']) }],
    ['ArrowRight disables an enabled one', 'home', 'ArrowRight', { kind: 'changed', prefs: prefs(['back', 'menu'], ['power', 'recents', 'home']) }],
    ['ArrowRight on a disabled one does nothing', 'power', 'ArrowRight', { kind: 'none' }],
    ['ArrowLeft enables a disabled one', 'recents', 'ArrowLeft', { kind: 'changed', prefs: prefs(['home', 'back', 'menu', 'recents'], ['power']) }],
    ['ArrowLeft on an enabled one does nothing', 'menu', 'ArrowLeft', { kind: 'none' }],
    ['ArrowUp moves one place up', 'menu', 'ArrowUp', { kind: 'moved', prefs: prefs(['home', 'menu', 'back'], ['power', 'recents']), index: 2, total: 3 }],
    ['ArrowDown moves one place down', 'home', 'ArrowDown', { kind: 'moved', prefs: prefs(['back', 'home', 'menu'], ['power', 'recents']), index: 2, total: 3 }],
    ['ArrowDown in the disabled column', 'power', 'ArrowDown', { kind: 'moved', prefs: prefs(['home', 'back', 'menu'], ['recents', 'power']), index: 2, total: 2 }],
    ['not past the top', 'home', 'ArrowUp', { kind: 'none' }],
    ['not past the bottom', 'recents', 'ArrowDown', { kind: 'none' }],
    ['other keys', 'home', 'a', { kind: 'none' }],
  ] as const)('%s', (_name, id, key, expected) => {
    expect(handleKey(base, id, key)).toEqual(expected);
  });

  it.each([' ', 'Enter', 'ArrowRight'])('%j on the only enabled button is refused', (key) => {
    const only = prefs(['home'], ['back', 'menu', 'screenshot', 'volumeUp', 'volumeDown', 'mute', 'power', 'recents']);
    expect(handleKey(only, 'home', key)).toEqual({ kind: 'refused' });
  });
});

describe('reset and writing back', () => {
  it('reset gives the default lists and keeps autoShow and dock', () => {
    const custom = prefs(['recents'], ['home', 'back', 'menu', 'screenshot', 'volumeUp', 'volumeDown', 'mute', 'power'], { autoShow: true, dock: 'bottom' });
    const d = defaultControllerPrefs();
    expect(resetButtons(custom)).toEqual({ autoShow: true, dock: 'bottom', enabled: d.enabled, disabled: d.disabled });
  });

  it('written preferences are normalised into the controller section; nothing else changes', () => {
    const cfg = config();
    const out = withControllerPrefs(cfg, prefs(['menu', 'menu'], ['home']));
    expect(out.controller).toEqual({
      autoShow: false,
      dock: 'left',
      enabled: ['menu'],
      disabled: ['home', 'back', 'screenshot', 'volumeUp', 'volumeDown', 'mute', 'power', 'recents'],
    });
    expect({ ...out, controller: undefined }).toEqual({ ...cfg, controller: undefined });
  });
});

describe('dragging a chip', () => {
  it('starts with the primary button only and becomes active after more than 5 px of its own pointer', () => {
    expect(pressHandle('home', 'enabled', 1, 2, { x: 0, y: 0 })).toBeNull();
    let d = pressHandle('home', 'enabled', 1, 0, { x: 100, y: 100 })!;
    expect(d.active).toBe(false);
    d = movePointer(d, 1, { x: 103, y: 104 });
    expect(d.active).toBe(false);
    d = movePointer(d, 2, { x: 300, y: 300 });
    expect(d.active).toBe(false);
    d = movePointer(d, 1, { x: 104, y: 104 });
    expect(d.active).toBe(true);
    expect(movePointer(d, 1, { x: 100, y: 100 }).active).toBe(true);
  });

  const body = { left: 0, top: 0, right: 400, bottom: 300 };
  it.each([
    ['a chip gives its column', { chip: { id: 'power', zone: 'disabled' }, column: 'enabled', body }, 10, 'disabled'],
    ['a column area', { chip: null, column: 'enabled', body }, 390, 'enabled'],
    ['the left half of the body', { chip: null, column: null, body }, 199, 'enabled'],
    ['the right half of the body', { chip: null, column: null, body }, 200, 'disabled'],
    ['outside the body', { chip: null, column: null, body: null }, 10, null],
  ] as const)('target: %s', (_name, hit, x, zone) => {
    expect(targetZone(hit as Hit, { x, y: 50 })).toBe(zone);
  });

  const chips: ChipBox[] = [
    { id: 'home', top: 0, bottom: 20 },
    { id: 'back', top: 20, bottom: 40 },
    { id: 'menu', top: 40, bottom: 60 },
  ];
  it.each([
    ['above every middle: first', 'power', 5, { zone: 'enabled', beforeId: 'home', index: 0 }],
    ['between back and menu', 'power', 35, { zone: 'enabled', beforeId: 'menu', index: 2 }],
    ['below every middle: end', 'power', 55, { zone: 'enabled', beforeId: null, index: 3 }],
    ['the dragged chip itself is skipped', 'home', 5, { zone: 'enabled', beforeId: 'back', index: 0 }],
    ['the dragged chip itself is skipped at the end', 'home', 55, { zone: 'enabled', beforeId: null, index: 2 }],
  ] as const)('place: %s', (_name, dragged, y, expected) => {
    expect(dropTarget('enabled', chips, dragged, { x: 0, y })).toEqual(expected);
  });

  it.each([
    ['to the end of disabled', 'back', { zone: 'disabled', beforeId: null, index: 2 }, { kind: 'changed', prefs: prefs(['home', 'menu'], ['power', 'recents', 'back']) }],
    ['into enabled before home', 'recents', { zone: 'enabled', beforeId: 'home', index: 0 }, { kind: 'changed', prefs: prefs(['recents', 'home', 'back', 'menu'], ['power']) }],
    ['down within enabled', 'home', { zone: 'enabled', beforeId: null, index: 2 }, { kind: 'changed', prefs: prefs(['back', 'menu', 'home'], ['power', 'recents']) }],
    ['back onto its own place', 'back', { zone: 'enabled', beforeId: 'menu', index: 1 }, { kind: 'none' }],
    ['no target', 'back', null, { kind: 'none' }],
  ] as const)('drop %s', (_name, id, target, expected) => {
    expect(drop(base, id, target)).toEqual(expected);
  });

  it('dropping the only enabled button on the disabled side is refused', () => {
    const only = prefs(['home'], ['back', 'menu', 'screenshot', 'volumeUp', 'volumeDown', 'mute', 'power', 'recents']);
    const zone = targetZone({ chip: null, column: null, body: { left: 0, top: 0, right: 400, bottom: 300 } }, { x: 300, y: 10 });
    expect(drop(only, 'home', dropTarget(zone!, [], 'home', { x: 300, y: 10 }))).toEqual({ kind: 'refused' });
    // ...while another enabled button dropped there is disabled.
    expect(drop(base, 'menu', dropTarget(zone!, [], 'menu', { x: 300, y: 10 }))).toEqual({
      kind: 'changed',
      prefs: prefs(['home', 'back'], ['menu', 'power', 'recents']),
    });
  });
});
