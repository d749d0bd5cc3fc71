import { describe, expect, it } from 'vitest';
import { translateIn, type Translate } from '../../shared/i18n';
import { bulkToast, chipAriaLabel, chipTooltip, connectSummary, issueChips, relativeTime, statusLine } from './format';

const en: Translate = (k, p) => translateIn('en', k, p);
const zh: Translate = (k, p) => translateIn('zh', k, p);
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relative times', () => {
  const now = 1_700_000_000_000;
  const cases: [number, string, string][] = [
    [0, 'just now', '刚刚'],
    [-5 * M, 'just now', '刚刚'],
    [59 * S, 'just now', '刚刚'],
    [60 * S, '1 minute ago', '1 分钟前'],
    [119 * S, '1 minute ago', '1 分钟前'],
    [2 * M, '2 minutes ago', '2 分钟前'],
    [H - 1, '59 minutes ago', '59 分钟前'],
    [H, '1 hour ago', '1 小时前'],
    [5 * H + 59 * M, '5 hours ago', '5 小时前'],
    [D - 1, '23 hours ago', '23 小时前'],
    [D, '1 day ago', '1 天前'],
    [29 * D + 23 * H, '29 days ago', '29 天前'],
    [30 * D, '1 month ago', '1 个月前'],
    [59 * D, '1 month ago', '1 个月前'],
    [60 * D, '2 months ago', '2 个月前'],
    [400 * D, '13 months ago', '13 个月前'],
  ];
  it.each(cases)('%d ms ago', (age, english, chinese) => {
    expect(relativeTime(en, now - age, now)).toBe(english);
    expect(relativeTime(zh, now - age, now)).toBe(chinese);
  });
});

describe('probe status line', () => {
  const cases: [string, { probed: boolean; stale: boolean; error: unknown }, { text: string; tooltip: string } | null][] = [
    ['fresh', { probed: true, stale: false, error: null }, null],
    ['stale', { probed: true, stale: true, error: null }, { text: 'Status uncertain (probe failed; showing the last result)', tooltip: '' }],
    ['not yet probed', { probed: false, stale: false, error: null }, { text: 'Device status unavailable: Checking device status…', tooltip: '' }],
    [
      'probe failed',
      { probed: false, stale: false, error: { code: 'device.statusProbeFailed', detail: 'adb: not found' } },
      { text: 'Device status unavailable: Could not detect device status: adb: not found', tooltip: 'Could not detect device status: adb: not found' },
    ],
  ];
  it.each(cases)('%s', (_n, probe, expected) => {
    expect(statusLine(en, probe)).toEqual(expected);
  });
});

describe('connect-all summary and bulk toasts', () => {
  const cases: [string, Parameters<typeof connectSummary>[1], string][] = [
    ['nothing', { outcomes: [], sessions: [], degraded: false }, 'No connectable devices'],
    ['nothing, with the warning', { outcomes: [], sessions: [], degraded: false, warning: { code: 'session.noConnectableDevices' } },
      'No connectable devices. Only online devices that are not connected are tried; offline devices are skipped'],
    ['all connected', { outcomes: [{ deviceId: 'a', ok: true }, { deviceId: 'b', ok: true }], sessions: [], degraded: false }, 'Connected: 2'],
    [
      'some failed',
      {
        outcomes: [
          { deviceId: 'a', alias: 'Pixel', ok: true },
          { deviceId: 'b', alias: 'Tab', ok: false, error: { code: 'device.notFound' } },
          { deviceId: 'c-id', alias: '', ok: false, error: null },
        ],
        sessions: [],
        degraded: false,
        warning: { code: 'device.statusProbeFailed' },
      },
      'Connected: 1 · Failed: 2 · Tab (Device not found); c-id (Unknown reason) · Could not detect device status',
    ],
  ];
  it.each(cases)('%s', (_n, result, text) => {
    expect(connectSummary(en, result)).toBe(text);
  });

  it('counts the successes even when none succeeded and joins failures with the language own separator', () => {
    const result = { outcomes: [{ deviceId: 'a', ok: false }, { deviceId: 'b', ok: false, error: 'boom' }], sessions: [], degraded: false };
    expect(connectSummary(zh, result)).toBe('已连接 0 台 · 失败 2 台：a（未知原因）；b（boom）');
  });

  const toasts: [string, Parameters<typeof bulkToast>[1], ReturnType<typeof bulkToast>][] = [
    ['none', null, null],
    ['warning', { kind: 'warning', warning: { code: 'session.noConnectableDevices' } },
      { kind: 'info', duration: 4200, text: 'No connectable devices. Only online devices that are not connected are tried; offline devices are skipped' }],
    ['connect all', { kind: 'connectAll', result: { outcomes: [{ deviceId: 'a', ok: true }], sessions: [], degraded: false } },
      { kind: 'info', duration: 4200, text: 'Connected: 1' }],
    ['nothing ran', { kind: 'disconnectAll', before: 0, after: 0 }, { kind: 'info', duration: 4200, text: 'No sessions are running' }],
    ['some ended', { kind: 'disconnectAll', before: 3, after: 1 }, { kind: 'info', duration: 4200, text: 'Ended sessions: 2' }],
    ['failure', { kind: 'error', labelKey: 'device.connectAllFailed', error: { code: 'device.notFound', detail: 'x' } },
      { kind: 'error', duration: 6000, text: 'Connect all failed: Device not found: x' }],
  ];
  it.each(toasts)('toast: %s', (_n, value, toast) => {
    expect(bulkToast(en, value)).toEqual(toast);
  });
});

describe('issue chips', () => {
  it('puts the action issue first and only a connect failure opens the log', () => {
    const chips = issueChips(en, { kind: 'connect', error: { code: 'device.notFound', detail: 'gone' } }, { code: 'session.timeSaveFailed' });
    expect(chips.map((c) => [c.label, c.tone, c.opensLog])).toEqual([
      ['Connection failed', 'danger', true],
      ['Device notice', 'warn', false],
    ]);
    expect(chipTooltip(chips[0])).toBe('Device not found: gone\nClick to view the log');
    expect(chipAriaLabel(chips[0])).toBe('Connection failed：Device not found: gone，Click to view the log');
    expect(issueChips(en, { kind: 'delete', error: 'disk full' }, undefined).map((c) => [c.label, c.opensLog, chipAriaLabel(c)])).toEqual([
      ['Delete failed', false, 'Delete failed：disk full'],
    ]);
    expect(issueChips(en, null, null)).toEqual([]);
  });

  it('shows a chip without detail by its label alone', () => {
    const chip = { label: 'Device notice', detail: '', hint: '', tone: 'warn' as const, opensLog: false };
    expect(chipTooltip(chip)).toBe('');
    expect(chipAriaLabel(chip)).toBe('Device notice');
  });
});
