import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commandPreview, composeArgs, flagOf, numText, scrcpyCommand, tokenizeCustomArgs } from './compose';
import {
  appLaunchParams,
  deviceParams,
  forceVirtualDisplay,
  migrateInputModes,
  migrateInvertedToggles,
  overrideRefs,
  validateParams,
  valueRefs,
} from './model';
import { builtinDefaults } from './schema';

interface Case {
  name: string;
  defaults: Record<string, unknown>;
  override?: { enabled: boolean; values: Record<string, unknown> };
  migrations?: Record<string, unknown>;
  args: string[];
}

const table = JSON.parse(
  readFileSync(resolve(__dirname, '../../../../tests/fixtures/composer_cases.json'), 'utf8'),
) as { deviceId: string; cases: Case[] };

/** What the page does for a connect: load-time migrations, device merge, validation, priority. */
function composeForDevice(c: Case): string[] {
  const id = table.deviceId;
  const config = {
    defaults: structuredClone(c.defaults),
    overrides: c.override ? { [id]: structuredClone(c.override) } : {},
    migrations: c.migrations ? { ...c.migrations } : {},
  };
  migrateInvertedToggles(config.defaults);
  for (const entry of Object.values(config.overrides)) migrateInvertedToggles(entry.values);
  migrateInputModes(config);
  const params = deviceParams(config, id);
  return composeArgs(params, validateParams(params), overrideRefs(config.overrides[id]));
}

describe('shared composer table', () => {
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(composeForDevice(c)).toEqual(c.args);
  });
});

describe('command preview', () => {
  it('joins bin, -s, serial and args without quoting', () => {
    const params = deviceParams({ defaults: { video: { bitrate: 8, maxSize: 1920 } } }, 'd');
    const cmd = scrcpyCommand('192.168.1.20:5555', params, validateParams(params), new Set());
    expect(cmd.args).toEqual(['-b 8M', '-m 1920', '--no-audio']);
    expect(commandPreview(cmd)).toBe('scrcpy -s 192.168.1.20:5555 -b 8M -m 1920 --no-audio');
  });

  it('accepts errors as a set of references', () => {
    const params = deviceParams({ defaults: { video: { crop: '0:1:0:0' } } }, 'd');
    expect(composeArgs(params, new Set(['video.crop']))).toEqual(['--no-audio']);
    expect(composeArgs(params, new Set())).toEqual(['--crop=0:1:0:0', '--no-audio']);
  });
});

describe('tokenizeCustomArgs', () => {
  it.each([
    ['', []],
    ['  --a   --b  ', ['--a', '--b']],
    ['--window-title "My Phone"', ['--window-title', 'My Phone']],
    ['--window-title="My Phone"', ['--window-title=My Phone']],
    ["a'b c'd", ['ab cd']],
    ['""', ['']],
    ["'' x", ['', 'x']],
    ['"it\'s" ok', ["it's", 'ok']],
    ['C:\\path\\x', ['C:\\path\\x']],
    ['"unterminated run', ['unterminated run']],
    ['a\tb\nc', ['a', 'b', 'c']],
  ])('%j', (input, expected) => {
    expect(tokenizeCustomArgs(input)).toEqual(expected);
  });
});

describe('numText', () => {
  it.each([
    [8, '8'],
    [1.5, '1.5'],
    [0.1, '0.1'],
    [1e21, '1000000000000000000000'],
    [1.5e22, '15000000000000000000000'],
    [1e-7, '0.0000001'],
    [1.25e-7, '0.000000125'],
    [-2.5e-8, '-0.000000025'],
  ])('%d -> %s', (n, expected) => {
    expect(numText(n)).toBe(expected);
    expect(Number(numText(n))).toBe(n);
  });
});

describe('flagOf', () => {
  it.each([
    ['-b 8M', '--video-bit-rate'],
    ['-m 1920', '--max-size'],
    ['--max-size=800', '--max-size'],
    ['  --fullscreen  ', '--fullscreen'],
    ['-f', '-f'],
    ['800', null],
    ['-1', null],
    ['--', null],
    ['', null],
    ['---x', null],
  ])('%j -> %j', (text, expected) => {
    expect(flagOf(text)).toBe(expected);
  });
});

describe('opening an app in a new window', () => {
  it('forces a virtual display and lets the app and forced values win', () => {
    const config = {
      defaults: { source: { displayMode: 'main' }, record: { noWindow: true }, advanced: { customArgs: '--display-id=2' } },
      overrides: {},
      appParams: { 'org.example': { enabled: true, values: { source: { newDisplayRes: '1280x720' } } } },
    };
    const params = appLaunchParams(config, 'd', 'org.example');
    expect((params.source as Record<string, unknown>).displayMode).toBe('new');
    const forced = forceVirtualDisplay(params);
    const priority = new Set([...overrideRefs(undefined), ...valueRefs(config.appParams['org.example'].values), ...forced]);
    expect(composeArgs(params, validateParams(params), priority)).toEqual([
      '--new-display=1280x720',
      '--no-vd-destroy-content',
      '--no-audio',
      '--display-id=2',
    ]);
  });

  it('keeps flex and creates missing groups', () => {
    const p: Record<string, unknown> = { source: { displayMode: 'flex', videoSource: 'camera' } };
    expect(forceVirtualDisplay(p)).toEqual(['source.displayMode', 'source.videoSource', 'record.noWindow']);
    expect(p).toEqual({ source: { displayMode: 'flex', videoSource: 'display' }, record: { noWindow: false } });
    const q: Record<string, unknown> = {};
    forceVirtualDisplay(q);
    expect(q).toEqual({ source: { displayMode: 'new', videoSource: 'display' }, record: { noWindow: false } });
  });
});

it('the built-in defaults alone give only --no-audio', () => {
  expect(composeArgs(builtinDefaults(), {}, new Set())).toEqual(['--no-audio']);
});
