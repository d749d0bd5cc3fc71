import { describe, expect, it } from 'vitest';
import { fallbackConfig, type AppConfig } from '../../shared/config';
import { allHidden, allShown, densityOf, pageControls, setAllControls, toggleControl, withDensity } from './displaySettings';

const withUi = (ui: unknown): AppConfig => ({ ...fallbackConfig(), ui: ui as AppConfig['ui'] });

describe('display settings', () => {
  it('counts a switch as on unless it is exactly false', () => {
    const c = pageControls(withUi({ devicePageControls: { connectAll: false, sort: 0, delete: null, params: 'no' } }));
    expect(c).toEqual({
      connectAll: false,
      disconnectAll: true,
      sort: true,
      displayMode: true,
      appList: true,
      params: true,
      controller: true,
      delete: true,
    });
    expect(allShown(pageControls(null))).toBe(true);
    expect(allShown(pageControls(withUi({})))).toBe(true);
  });

  it('flips one switch and keeps the rest of the ui section', () => {
    const before = withUi({ language: 'zh', theme: 'light', devicePageControls: { controller: false } });
    const after = toggleControl(toggleControl(before, 'controller'), 'delete');
    expect(after.ui?.language).toBe('zh');
    expect(after.ui?.theme).toBe('light');
    expect(pageControls(after)).toMatchObject({ controller: true, delete: false });
    expect(pageControls(before).controller).toBe(false);
  });

  it('shows or hides all eight', () => {
    const hidden = setAllControls(fallbackConfig(), false);
    expect(allHidden(pageControls(hidden))).toBe(true);
    expect(allShown(pageControls(setAllControls(hidden, true)))).toBe(true);
  });

  it('reads the density as detailed unless it is compact', () => {
    expect(densityOf(withUi({ deviceListDensity: 'compact' }))).toBe('compact');
    expect(densityOf(withUi({ deviceListDensity: 'tiny' }))).toBe('detailed');
    expect(densityOf(null)).toBe('detailed');
    expect(densityOf(withDensity(fallbackConfig(), 'compact'))).toBe('compact');
  });
});
