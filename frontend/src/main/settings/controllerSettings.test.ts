import { describe, expect, it } from 'vitest';
import type { AppConfig } from '../../shared/config';
import { withControllerAutoShow, withControllerDock } from './controllerSettings';

const cfg = (controller: unknown): AppConfig => ({ devices: [], controller }) as unknown as AppConfig;

describe('controller card writes', () => {
  it('autoShow changes only that field of the normalised section and keeps the rest of the configuration', () => {
    const before = cfg({ autoShow: false, dock: 'bottom', enabled: ['home', 'home', 'nope'], disabled: [] });
    const after = withControllerAutoShow(before, true);
    expect(after.controller).toMatchObject({ autoShow: true, dock: 'bottom', enabled: ['home'] });
    expect((after.controller as { disabled: string[] }).disabled).toHaveLength(8);
    expect(after.devices).toBe(before.devices);
    expect(before.controller).toMatchObject({ autoShow: false });
  });

  it.each([
    ['right', 'right'],
    ['bottom', 'bottom'],
    ['left', 'left'],
  ])('the dock %s is taken', (dock, want) => {
    expect(withControllerDock(cfg({ dock: 'left', autoShow: true }), dock).controller).toMatchObject({ dock: want, autoShow: true });
  });

  it.each(['top', '', 'LEFT'])('an unknown dock %j changes nothing', (dock) => {
    const before = cfg({ dock: 'right' });
    expect(withControllerDock(before, dock)).toBe(before);
  });
});
