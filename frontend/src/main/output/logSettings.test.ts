import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createAppState } from '../state';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { translateIn } from '../../shared/i18n';
import { config } from '../state/fixtures.test-support';
import { openLogDir, retentionOf, runLogFields, setRetention } from './logSettings';

const t = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);

function setup(responses: Record<string, unknown> = {}, logging?: { retention: string }) {
  const fake = createFakeBackend(responses);
  const app = createAppState(fake.backend);
  app.configStore.set(config(logging ? { logging } : {}));
  return { ...fake, app };
}

describe('log files', () => {
  it.each([
    [undefined, '7d'],
    [{ retention: '30d' }, '30d'],
    [{ retention: 'forever' }, 'forever'],
    [{ retention: '1y' }, '7d'],
  ])('retention of %j reads %s', (logging, expected) => {
    expect(retentionOf(config(logging ? { logging } : {}))).toBe(expected);
  });

  it('choosing another retention saves it; choosing the current one does nothing', () => {
    const s = setup({}, { retention: '7d' });
    setRetention(s.app, '7d');
    expect(s.app.isDirty()).toBe(false);
    setRetention(s.app, 'forever');
    expect(get(s.app.configStore)!.logging).toEqual({ retention: 'forever' });
    expect(s.app.isDirty()).toBe(true);
  });

  it.each([
    ['opened', null, [{ kind: 'info', text: 'Opened the folder in your file manager' }], []],
    [
      'failed',
      () => Promise.reject('no file manager'),
      [{ kind: 'error', text: 'Could not open the log folder' }],
      ['打开日志目录失败'],
    ],
  ])('the log folder %s', async (_name, reply, toasts, logs) => {
    const s = setup({ open_log_dir: reply });
    await openLogDir({ ...s.app, backend: s.backend, t });
    expect(s.calls).toContain('open_log_dir');
    expect(get(s.app.toastsStore)).toMatchObject(toasts);
    expect(s.logs).toEqual(logs);
  });

  it('the run-log card holds the three advanced fields in order', () => {
    expect(runLogFields.map((f) => f.key)).toEqual(['verbosity', 'printFps', 'cleanupOff']);
  });
});
