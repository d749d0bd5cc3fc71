import { describe, expect, it } from 'vitest';
import { translateIn, type Translate } from '../../shared/i18n';
import type { InstallOutcome } from './install';
import {
  attemptClockRuns,
  channelLine,
  channelName,
  formatSize,
  offersCancel,
  offersSwitch,
  phaseText,
  showsPanel,
  type InstallSnapshot,
} from './installText';

const en: Translate = (k, p) => translateIn('en', k, p);

const idle: InstallSnapshot = {
  installing: false,
  installPhase: '',
  needsConfirmation: false,
  installAsset: null,
  installDone: null,
  installTotal: null,
  installVersion: null,
  replaceStoppingAdb: null,
  installPercent: 0,
  installChannel: null,
  attemptIndex: 0,
  attemptTotal: 0,
  attemptChannel: null,
  attemptStartedAt: 0,
  installError: null,
  installNote: null,
  lastInstallOutcome: null,
};
const s = (extra: Partial<InstallSnapshot>): InstallSnapshot => ({ ...idle, ...extra });
const done = (verified: boolean): InstallOutcome => ({
  status: 'done',
  version: '3.3.4',
  asset: 'a.tar.gz',
  channelUrl: 'u',
  verified,
  channelView: { kind: 'proxy', url: 'https://m.example/<b>' },
  unverifiedReasonMessage: null,
  noteMessage: null,
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [2048 * 1024 ** 3, '2048.0 GB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('channel names', () => {
  it('names the official channel, a proxy with its address as given, and nothing for none', () => {
    expect(channelName(en, { kind: 'official' })).toBe('GitHub direct');
    expect(channelName(en, { kind: 'proxy', url: 'https://m.example/<i>' })).toBe('Proxy https://m.example/<i>');
    expect(channelName(en, null)).toBe('');
  });
});

describe('phase text', () => {
  const asset = 'scrcpy-linux-x86_64-v3.3.4.tar.gz';
  it.each<[string, Partial<InstallSnapshot>, string]>([
    ['no phase', {}, ''],
    ['waiting for confirmation wins', { needsConfirmation: true, installPhase: 'download', installAsset: asset }, 'Download complete; waiting for confirmation.'],
    ['attempt without an asset', { installPhase: 'download', attemptIndex: 1, attemptTotal: 2 }, ''],
    ['download without an asset', { installPhase: 'download' }, ''],
    ['preparing', { installPhase: 'download', installAsset: asset }, `Preparing ${asset}…`],
    ['downloading with a total', { installPhase: 'download', installAsset: asset, installDone: 1536, installTotal: 3 * 1024 * 1024 }, `Downloading ${asset} (1.5 KB / 3.0 MB)…`],
    ['downloading without a total', { installPhase: 'download', installAsset: asset, installDone: 10, installTotal: 0 }, `Downloading ${asset} (10 B)…`],
    ['attempt with an asset known', { installPhase: 'download', installAsset: asset, installDone: 0, attemptIndex: 2 }, `Downloading ${asset} (0 B)…`],
    ['verifying', { installPhase: 'verify', installAsset: asset }, `Verifying SHA-256 for ${asset}…`],
    ['extracting, nothing yet', { installPhase: 'extract', installAsset: asset }, `Extracting ${asset}…`],
    ['extracting with a total', { installPhase: 'extract', installAsset: asset, installDone: 2048, installTotal: 4096 }, `Extracting ${asset} (2048 / 4096)…`],
    ['extracting, count only', { installPhase: 'extract', installAsset: asset, installDone: 7 }, `Extracting ${asset} (7 items)…`],
    ['replacing', { installPhase: 'replace', replaceStoppingAdb: false }, 'Replacing the scrcpy files…'],
    ['replacing, stopping adb', { installPhase: 'replace', replaceStoppingAdb: true }, 'Stopping adb and replacing the scrcpy files…'],
    ['done', { installPhase: 'done', installVersion: '3.3.4' }, 'Installed scrcpy v3.3.4'],
    ['done without a version', { installPhase: 'done' }, 'Replacing the scrcpy files…'],
    ['unknown phase', { installPhase: 'later' }, ''],
  ])('%s', (_name, extra, text) => expect(phaseText(en, s(extra))).toBe(text));
});

describe('channel line', () => {
  const official = { kind: 'official' } as const;
  it.each<[string, Partial<InstallSnapshot>, number, string]>([
    ['an install error hides it', { installing: true, installChannel: official, installError: 'x' }, 0, ''],
    ['serving channel while installing', { installing: true, installChannel: official, attemptIndex: 1 }, 0, 'Download channel: GitHub direct'],
    [
      'running attempt counts whole seconds',
      { installing: true, attemptIndex: 2, attemptTotal: 3, attemptChannel: { kind: 'proxy', url: 'https://m.example' }, attemptStartedAt: 10_000 },
      12_999,
      'Trying channel 2/3: Proxy https://m.example (2s)',
    ],
    ['a clock behind the start reads 0s', { installing: true, attemptIndex: 1, attemptTotal: 1, attemptChannel: official, attemptStartedAt: 10_000 }, 9_000, 'Trying channel 1/1: GitHub direct (0s)'],
    ['preparing', { installing: true }, 0, 'Preparing the download…'],
    ['verified result', { lastInstallOutcome: done(true) }, 0, 'Download channel: Proxy https://m.example/<b> · SHA256SUMS verified.'],
    ['unverified result', { lastInstallOutcome: done(false) }, 0, 'Download channel: Proxy https://m.example/<b> · not verified.'],
    ['the note when nothing else', { installNote: { code: 'install.fallbackToBestFit', params: { version: '3.3.4' } } }, 0, 'Could not query the latest release; using best-fit v3.3.4'],
    ['idle', {}, 0, ''],
  ])('%s', (_name, extra, now, text) => expect(channelLine(en, s(extra), now)).toBe(text));

  it('the seconds clock runs only while an announced attempt has no serving channel', () => {
    expect(attemptClockRuns(s({ installing: true, attemptIndex: 1 }))).toBe(true);
    expect(attemptClockRuns(s({ installing: true, attemptIndex: 1, installChannel: { kind: 'official' } }))).toBe(false);
    expect(attemptClockRuns(s({ installing: false, attemptIndex: 1 }))).toBe(false);
    expect(attemptClockRuns(s({ installing: true }))).toBe(false);
  });
});

describe('the panel and its buttons', () => {
  it.each<[string, Partial<InstallSnapshot>, boolean]>([
    ['idle', {}, false],
    ['installing', { installing: true }, true],
    ['a phase left after a cancel of the dialog', { installPhase: 'replace' }, true],
    ['a phase with an error', { installPhase: 'replace', installError: 'x' }, false],
    ['a result line', { lastInstallOutcome: done(true) }, true],
    ['only a note', { installNote: { code: 'install.fallbackToBestFit', params: { version: '1' } } }, true],
  ])('shown: %s', (_name, extra, shown) => expect(showsPanel(en, s(extra), 0)).toBe(shown));

  it.each<[string, Partial<InstallSnapshot>, number, boolean, boolean]>([
    ['download with proxies', { installing: true, installPhase: 'download' }, 2, true, true],
    ['download with only the official channel', { installing: true, installPhase: 'download' }, 0, false, true],
    ['verify', { installing: true, installPhase: 'verify' }, 2, false, true],
    ['extract', { installing: true, installPhase: 'extract' }, 2, false, false],
    ['before the first event', { installing: true }, 2, false, false],
    ['not installing', { installPhase: 'download' }, 2, false, false],
  ])('%s: switch and cancel', (_name, extra, proxies, canSwitch, canCancel) => {
    expect(offersSwitch(s(extra), proxies)).toBe(canSwitch);
    expect(offersCancel(s(extra))).toBe(canCancel);
  });
});
