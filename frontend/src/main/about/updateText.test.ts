import { describe, expect, it } from 'vitest';
import { translateIn, type Translate } from '../../shared/i18n';
import { progressView, restartHint, updateAction, updateDesc, updateIcon, updateTitle, versionsRow } from './updateText';
import { checkingState, failedState, type UpdateState } from './updateView';

const en: Translate = (key, params) => translateIn('en', key, params);

const base: UpdateState = { kind: 'available', current: '2.9.0', latest: '2.10.0', percent: 0, channel: null, phase: 'download', failure: null };
const state = (patch: Partial<UpdateState>): UpdateState => ({ ...base, ...patch });

describe('update view texts', () => {
  it.each<[string, UpdateState, string, string, string, string | null, boolean]>([
    ['checking', checkingState('2.9.0'), 'checking', 'Checking for updates…', 'Asking the release service for the latest version…', 'recheck', true],
    ['up to date', state({ kind: 'upToDate', latest: '2.9.0' }), 'ok', "You're up to date", 'Version 2.9.0 is the latest release.', 'recheck', false],
    ['installed newer', state({ kind: 'installedNewer', current: '3.0.0-dev' }), 'ok', 'This build is newer than the latest release', 'Installed 3.0.0-dev, latest release 2.10.0.', 'recheck', false],
    ['available', state({}), 'accent', 'Version 2.10.0 is available', 'Download it now; it is applied when you restart.', 'apply', false],
    ['downloading', state({ kind: 'downloading' }), 'accent', 'Downloading version 2.10.0…', 'You can keep working while the update downloads.', 'cancelDownload', false],
    ['ready', state({ kind: 'ready' }), 'ok', 'Update downloaded', 'Restart Panelwright to finish the update.', 'restartApply', false],
    ['failed check', failedState(base, 'check'), 'warning', 'Could not reach the update service', 'Check your network connection and try again', 'retry', false],
    ['failed download', failedState(base, 'download'), 'warning', "The update didn't finish downloading", 'Both direct and proxy channels were tried; try again later', 'retry', false],
    ['failed, no package', failedState(base, 'noAsset'), 'warning', 'No update package is available', en('about.failure.noAsset.desc'), 'retry', false],
    ['failed write', failedState(base, 'write'), 'warning', "The install location isn't writable", en('about.failure.write.desc'), null, false],
  ])('%s', (_name, s, icon, title, desc, action, disabled) => {
    expect(updateIcon(s)).toBe(icon);
    expect(updateTitle(en, s)).toBe(title);
    expect(updateDesc(en, s)).toBe(desc);
    const button = updateAction(s);
    expect(button?.action ?? null).toBe(action);
    if (button) {
      expect(button.disabled).toBe(disabled);
      expect(button.primary).toBe(action === 'apply' || action === 'restartApply');
      expect(en(button.labelKey)).not.toBe(button.labelKey);
    }
  });

  it('the error message of a failure is never shown, only the texts of its kind', () => {
    const s = { ...failedState(base, 'download') };
    expect(updateTitle(en, s) + updateDesc(en, s)).not.toContain('timeout');
  });

  it.each<[string, UpdateState, string, { current: string; latest: string; hidden: boolean }]>([
    ['while checking', checkingState(''), '2.9.0', { current: 'Current: 2.9.0', latest: 'Fetching…', hidden: false }],
    ['with both versions', state({ current: '2.9.1' }), '2.9.0', { current: 'Current: 2.9.1', latest: '2.10.0', hidden: false }],
    ['with nothing known', state({ current: '', latest: '' }), '', { current: 'Current: —', latest: '—', hidden: false }],
    ['when failed', failedState(base, 'check'), '2.9.0', { current: 'Current: 2.9.0', latest: '2.10.0', hidden: true }],
  ])('versions row %s', (_name, s, appVersion, expected) => {
    expect(versionsRow(en, s, appVersion)).toEqual({ ...expected, latestLabel: 'Latest: ' });
  });

  it.each<[string, UpdateState, number, ReturnType<typeof progressView>]>([
    ['not downloading', state({}), 3, null],
    ['connecting, only the official channel', state({ kind: 'downloading', percent: 0 }), 0, { label: 'Downloading…', percent: 0, channelLine: 'Download channel: Connecting…', offersSwitch: false }],
    ['over a proxy, with another channel to go to', state({ kind: 'downloading', percent: 41.6, channel: { kind: 'proxy', url: 'https://m.example/' } }), 1, { label: 'Downloading…', percent: 42, channelLine: 'Download channel: Proxy https://m.example/', offersSwitch: true }],
    ['verifying', state({ kind: 'downloading', phase: 'verify', percent: 87, channel: { kind: 'official' } }), 2, { label: 'Verifying…', percent: 100, channelLine: 'Download channel: GitHub direct', offersSwitch: false }],
  ])('progress %s', (_name, s, proxies, expected) => {
    expect(progressView(en, s, proxies)).toEqual(expected);
  });

  it.each([
    [state({ kind: 'ready' }), 1, 'Restarting disconnects 1 device that is mirroring'],
    [state({ kind: 'ready' }), 3, 'Restarting disconnects 3 devices that are mirroring'],
    [state({ kind: 'ready' }), 0, ''],
    [state({ kind: 'available' }), 2, ''],
  ])('restart hint %#', (s, connected, expected) => {
    expect(restartHint(en, s, connected)).toBe(expected);
  });
});
