import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { translateIn, type Translate } from '../../shared/i18n';
import { deferred, settle } from '../state/fixtures.test-support';
import { bestFitOf, copyLabel, copyTip, createCopyRows, createLinks, versionText } from './aboutView';

const en: Translate = (key, params) => translateIn('en', key, params);

describe('about view', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['2.9.0', '2.9.0'],
    ['', '—'],
    ['  ', '—'],
    [null, '—'],
    [3, '—'],
  ])('version %j shows as %j', (v, shown) => {
    expect(versionText(v)).toBe(shown);
  });

  it('the scrcpy row shows the best fit of the compatibility status', () => {
    expect(bestFitOf({ bestFit: '3.3.4', installed: '3.1' })).toBe('3.3.4');
    expect(bestFitOf(null)).toBe('—');
  });

  it('labels and tooltips follow the copied mark and a pending version', () => {
    expect(copyLabel(en, 'app', false)).toBe('Copy the Panelwright version');
    expect(copyLabel(en, 'scrcpy', true)).toBe('scrcpy version copied');
    expect(copyTip(en, '2.9.0')).toBe('Copy version');
    expect(copyTip(en, '—')).toBe('Version not ready yet');
  });

  it('marks the copied row for 1400 ms; a new copy restarts the time', async () => {
    const copied: string[] = [];
    const rows = createCopyRows({ copy: async (text) => void copied.push(text) });
    await rows.copy('app', '2.9.0');
    expect(copied).toEqual(['2.9.0']);
    expect(get(rows.copied)).toBe('app');
    await vi.advanceTimersByTimeAsync(1000);
    await rows.copy('scrcpy', '3.3.4');
    expect(get(rows.copied)).toBe('scrcpy');
    await vi.advanceTimersByTimeAsync(1399);
    expect(get(rows.copied)).toBe('scrcpy');
    await vi.advanceTimersByTimeAsync(1);
    expect(get(rows.copied)).toBeNull();
  });

  it('copies nothing for an unknown version', async () => {
    const copy = vi.fn(async () => {});
    const rows = createCopyRows({ copy });
    await rows.copy('app', '—');
    await rows.copy('scrcpy', '');
    expect(copy).not.toHaveBeenCalled();
    expect(get(rows.copied)).toBeNull();
  });

  it('a failed copy clears the mark and keeps the error until the next copy', async () => {
    let fail = false;
    const rows = createCopyRows({
      copy: async () => {
        if (fail) throw { code: 'clipboard.unavailable' };
      },
    });
    await rows.copy('app', '2.9.0');
    fail = true;
    await rows.copy('scrcpy', '3.3.4');
    expect(get(rows.copied)).toBeNull();
    expect(get(rows.copyError)).toEqual({ error: { code: 'clipboard.unavailable' } });
    fail = false;
    await rows.copy('scrcpy', '3.3.4');
    expect(get(rows.copyError)).toBeNull();
    expect(get(rows.copied)).toBe('scrcpy');
    // The timer of the failed copy's predecessor cannot clear the new mark early.
    await vi.advanceTimersByTimeAsync(1399);
    expect(get(rows.copied)).toBe('scrcpy');
  });

  it('opens links by name and keeps the last failure until the next attempt', async () => {
    const sent: unknown[] = [];
    const reply = deferred<unknown>();
    const links = createLinks((cmd, args) => {
      sent.push({ cmd, args });
      return sent.length === 1 ? Promise.reject({ code: 'link.openFailed', detail: 'xdg-open missing' }) : reply.promise;
    });
    await links.openLink('repo');
    expect(sent).toEqual([{ cmd: 'open_external_link', args: { link: 'repo' } }]);
    expect(get(links.linkError)).toEqual({ error: { code: 'link.openFailed', detail: 'xdg-open missing' } });
    const second = links.openLink('license');
    expect(get(links.linkError)).toBeNull();
    reply.resolve(null);
    await second;
    await settle();
    expect(get(links.linkError)).toBeNull();
  });
});
