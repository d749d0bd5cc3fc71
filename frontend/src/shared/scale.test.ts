// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { applyScale, applyStoredScale, setZoomForTesting } from './scale';

describe('ui scale', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['an invalid stored option', '120'],
    ['no stored option', null],
  ])('%s makes no zoom call and counts 100 as applied', async (_n, stored) => {
    const zoom = vi.fn(() => Promise.resolve());
    setZoomForTesting(zoom);
    if (stored !== null) localStorage.setItem('panelwright-ui-scale', stored);
    await applyStoredScale();
    await applyScale('100');
    expect(zoom).not.toHaveBeenCalled();
  });

  it('applies a stored option once, and retries after a failed zoom', async () => {
    const zoom = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined);
    setZoomForTesting(zoom);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('panelwright-ui-scale', '130');
    await applyStoredScale();
    expect(zoom).toHaveBeenLastCalledWith(1.3);
    expect(errors).toHaveBeenCalledWith('应用界面缩放失败（检查 core:webview:allow-set-webview-zoom）', expect.any(Error));
    await applyScale('130');
    expect(zoom).toHaveBeenCalledTimes(2);
    await applyScale('130');
    expect(zoom).toHaveBeenCalledTimes(2);
    await applyScale('bogus');
    expect(zoom).toHaveBeenLastCalledWith(1);
    expect(localStorage.getItem('panelwright-ui-scale')).toBe('100');
    errors.mockRestore();
  });
});
