import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { language, translateIn, type Translate } from '../../shared/i18n';
import { shellOps } from '../../shared/ipc';
import { createAppState } from '../state';
import { config } from '../state/fixtures.test-support';
import {
  createEnvironmentPage,
  directionKey,
  offersBestFit,
  readCompatStatus,
  readEnvStatus,
  showsApply,
  showsReason,
  statusPill,
  updateLine,
  type CompatStatus,
  type EnvStatus,
} from './environmentPage';

const en: Translate = (k, p) => translateIn('en', k, p);

const env = (extra: Partial<EnvStatus> = {}): EnvStatus => ({
  dir: '/data/scrcpy-linux-x86_64-v5.0.1',
  dirHint: '~/.local/share/Panelwright2/scrcpy-{OS}-v{Version}',
  ready: true,
  missing: [],
  isCustom: false,
  ...extra,
});
const compat = (extra: Partial<CompatStatus> = {}): CompatStatus => ({ status: 'ok', installed: '5.0.1', bestFit: '5.0.1', direction: 'equal', ...extra });

const rejectWith = (e: unknown) => () => {
  throw e;
};

function setup(responses: Record<string, unknown> = {}) {
  let currentEnv: unknown = env({ ready: false, missing: ['scrcpy', 'adb'] });
  const fake = createFakeBackend({
    get_env_status: () => currentEnv,
    get_compat_status: compat({ status: 'mismatch', installed: 'unknown', direction: 'unknown' }),
    ...responses,
  });
  const app = createAppState(fake.backend);
  app.configStore.set(config());
  const page = createEnvironmentPage(app, { t: () => en });
  const toasts = () => get(app.toastsStore).map((x) => `${x.kind}:${x.text}`);
  return { fake, app, page, toasts, setEnv: (v: unknown) => (currentEnv = v) };
}

beforeEach(() => language.set('en'));

describe('status row', () => {
  it.each<[string, EnvStatus | null, CompatStatus | null, string, string]>([
    ['before the first check', null, null, 'warn', 'Checking…'],
    ['not ready lists what is missing', env({ ready: false, missing: ['scrcpy', 'adb'] }), compat(), 'warn', 'Not ready · missing scrcpy, adb'],
    ['ready with the version', env(), compat({ installed: '3.3.<4>' }), 'ok', 'Ready · scrcpy 3.3.<4> (includes adb)'],
    ['ready, version unknown', env(), compat({ direction: 'unknown', installed: 'unknown' }), 'ok', 'Ready · scrcpy (includes adb)'],
    ['ready, no compatibility yet', env(), null, 'ok', 'Ready · scrcpy (includes adb)'],
  ])('%s', (_name, e, c, tone, text) => expect(statusPill(en, e, c)).toEqual({ tone, text }));

  it.each<[string, EnvStatus | null, CompatStatus | null, boolean, boolean, string | null]>([
    ['ready with the best fit', env(), compat(), false, false, null],
    ['ready with an older scrcpy', env(), compat({ status: 'mismatch', direction: 'older' }), true, true, 'environment.direction.older'],
    ['ready with an unknown version', env(), compat({ status: 'mismatch', direction: 'unknown' }), true, true, 'environment.direction.unknown'],
    ['not ready', env({ ready: false }), compat({ status: 'mismatch', direction: 'newer' }), false, true, 'environment.direction.newer'],
    ['nothing known', null, null, false, true, null],
  ])('%s: reason, best-fit download, direction', (_name, e, c, reason, bestFit, direction) => {
    expect(showsReason(e, c)).toBe(reason);
    expect(offersBestFit(e, c)).toBe(bestFit);
    expect(directionKey(c)).toBe(direction);
  });

  it('reads replies defensively', () => {
    expect(readEnvStatus(null)).toBeNull();
    expect(readEnvStatus({ dir: 3, ready: 'yes', missing: ['adb', 4] })).toEqual({ dir: '', dirHint: '', ready: false, missing: ['adb'], isCustom: false });
    expect(readCompatStatus('x')).toBeNull();
  });
});

describe('update row', () => {
  const info = (state: string) => ({ kind: 'info' as const, info: { latest: '3.3.4', bestFit: '5.0.1', installed: '3.1', state } });
  it.each<[string, Parameters<typeof updateLine>[1], unknown, string, string] | [string, null, unknown, null, null]>([
    ['nothing checked', null, null, null, null],
    ['up to date', info('upToDate'), null, 'Up to date · v3.3.4', 'connected'],
    ['available', info('updateAvailable'), null, 'Update available · v3.3.4 (installed v3.1)', 'idle'],
    ['installed newer', info('installedNewer'), null, 'Installed v3.1 is newer than the latest release v3.3.4', 'connected'],
    ['not installed', info('notInstalled'), null, 'Not installed · latest is v3.3.4', 'idle'],
    ['failed', { kind: 'error', error: { code: 'update.checkFailed', detail: 'HTTP 503' } }, null, 'Could not check for updates: Could not check for updates: HTTP 503', 'offline'],
    ['an install failure replaces the line', info('upToDate'), { code: 'install.failed', detail: '全部失败' }, 'Environment setup failed: 全部失败', 'danger'],
  ])('%s', (_name, result, installError, text, tone) => {
    const line = updateLine(en, result, installError);
    expect(line).toEqual(text === null ? null : { text, tone });
  });

  it('a new check clears the line first; a failure is kept until the next check', async () => {
    let answer: () => unknown = rejectWith({ code: 'update.checkFailed', detail: 'down' });
    const { page } = setup({ check_update: () => answer() });
    await page.checkUpdate();
    expect(get(page.updateResult)).toEqual({ kind: 'error', error: { code: 'update.checkFailed', detail: 'down' } });
    let resolve: (v: unknown) => void = () => {};
    answer = () => new Promise((r) => (resolve = r));
    const running = page.checkUpdate();
    expect(get(page.updateResult)).toBeNull();
    expect(get(page.checkingUpdate)).toBe(true);
    resolve({ latest: '3.3.4', bestFit: '5.0.1', installed: '3.3.4', state: 'upToDate' });
    await running;
    expect(get(page.updateResult)).toMatchObject({ kind: 'info', info: { state: 'upToDate' } });
    expect(get(page.checkingUpdate)).toBe(false);
  });
});

describe('folder field', () => {
  it('follows the effective folder until edited, offers Apply only for a different trimmed text', async () => {
    const { app, page } = setup();
    await app.refreshEnvironment();
    expect(get(page.dirField)).toBe('/data/scrcpy-linux-x86_64-v5.0.1');
    expect(showsApply(get(page.dirField), readEnvStatus(get(app.envStatus)))).toBe(false);
    page.typeDir('  /data/scrcpy-linux-x86_64-v5.0.1 ');
    expect(showsApply(get(page.dirField), readEnvStatus(get(app.envStatus)))).toBe(false);
    page.typeDir('/opt/tools');
    app.envStatus.set(env({ dir: '/elsewhere' }));
    expect(get(page.dirField)).toBe('/opt/tools');
    expect(showsApply('/opt/tools', readEnvStatus(get(app.envStatus)))).toBe(true);
  });

  it.each<[string, string, string | null, string]>([
    ['a folder, trimmed', '  /opt/my tools  ', '/opt/my tools', 'info:Environment folder changed'],
    ['an empty field restores the default', '   ', null, 'info:Default folder restored'],
  ])('applies %s', async (_name, typed, sent, toast) => {
    const { fake, app, page, toasts, setEnv } = setup({ set_scrcpy_dir: (a: Record<string, unknown>) => config({ scrcpyDir: (a.path as string | null) ?? null }) });
    page.typeDir(typed);
    setEnv(env({ dir: sent ?? '/data/default', isCustom: sent !== null }));
    await page.applyDir();
    expect(fake.args.find((a) => a.cmd === 'set_scrcpy_dir')?.args).toEqual({ path: sent });
    // The reply, then both checks, in that order.
    const order = fake.calls.filter((c) => ['set_scrcpy_dir', 'get_env_status', 'get_compat_status'].includes(c));
    expect(order[0]).toBe('set_scrcpy_dir');
    expect(order.slice(1).sort()).toEqual(['get_compat_status', 'get_env_status']);
    expect(get(app.configStore)?.scrcpyDir).toBe(sent);
    expect(get(page.dirEdited)).toBe(false);
    expect(get(page.dirField)).toBe(sent ?? '/data/default');
    expect(toasts()).toEqual([toast]);
  });

  it('Reset sends null and says the default is back', async () => {
    const { fake, page, toasts } = setup({ set_scrcpy_dir: config() });
    page.typeDir('/opt/x');
    await page.resetDir();
    expect(fake.args.find((a) => a.cmd === 'set_scrcpy_dir')?.args).toEqual({ path: null });
    expect(toasts()).toEqual(['info:Default folder restored']);
  });

  it('a refusal stays under the field, the text stays edited, and typing clears it', async () => {
    const refusal = { code: 'environment.invalidDir', detail: 'scrcpy 目录必须是绝对路径' };
    const { fake, app, page, toasts } = setup({ set_scrcpy_dir: rejectWith(refusal) });
    const before = get(app.configStore);
    page.typeDir('tools/scrcpy');
    await page.applyDir();
    expect(get(page.dirError)).toEqual(refusal);
    expect(get(page.dirField)).toBe('tools/scrcpy');
    expect(get(page.dirEdited)).toBe(true);
    expect(get(page.dirApplying)).toBe(false);
    expect(get(app.configStore)).toBe(before);
    expect(fake.calls).not.toContain('get_env_status');
    expect(toasts()).toEqual([]);
    page.typeDir('/tools');
    expect(get(page.dirError)).toBeNull();
  });

  it('Choose folder applies the picked folder; a dismissed picker changes nothing', async () => {
    let picked: unknown = null;
    const { fake, page } = setup({ [shellOps.openDialog]: () => picked, set_scrcpy_dir: config() });
    await page.chooseDir();
    expect(fake.args.find((a) => a.cmd === shellOps.openDialog)?.args).toEqual({ title: 'Choose the scrcpy folder' });
    expect(fake.calls).not.toContain('set_scrcpy_dir');
    picked = '/media/usb/scrcpy';
    await page.chooseDir();
    expect(fake.args.find((a) => a.cmd === 'set_scrcpy_dir')?.args).toEqual({ path: '/media/usb/scrcpy' });
  });

  it('Open folder toasts its outcome; a failure shows for 6 s', async () => {
    const ok = setup({ open_scrcpy_dir: null });
    await ok.page.openDir();
    expect(ok.toasts()).toEqual(['info:Folder opened']);
    const bad = setup({ open_scrcpy_dir: rejectWith('系统未能交给默认处理器（2）') });
    await bad.page.openDir();
    expect(bad.toasts()).toEqual(['error:Could not open the folder']);
  });
});

describe('check again', () => {
  it.each<[string, unknown, string]>([
    ['ready', env(), 'info:Environment ready'],
    ['still missing', env({ ready: false, missing: ['adb'] }), 'info:Still not ready · missing adb'],
  ])('%s', async (_name, status, toast) => {
    const { page, toasts, setEnv } = setup();
    setEnv(status);
    const running = page.recheck();
    expect(get(page.rechecking)).toBe(true);
    await running;
    expect(get(page.rechecking)).toBe(false);
    expect(toasts()).toEqual([toast]);
  });

  it('a failure is logged and shown as an error', async () => {
    const { fake, page, toasts } = setup({ get_env_status: rejectWith('boom') });
    await page.recheck();
    expect(fake.logs).toContain('重新检测失败');
    expect(toasts()).toEqual(['error:Could not check the environment']);
  });
});

describe('proxy list', () => {
  const list = (proxies: string[]) => ({ direct: 'https://github.com/Genymobile/scrcpy/releases', proxies });

  it('adds the text as typed, applies the reply and empties the field', async () => {
    const { fake, app, page, toasts } = setup({ add_proxy_address: list(['https://m.example']) });
    page.proxyField.set('  https://m.example/  ');
    await page.addProxy();
    expect(fake.args.find((a) => a.cmd === 'add_proxy_address')?.args).toEqual({ url: '  https://m.example/  ' });
    expect(get(app.proxyListStore).proxies).toEqual(['https://m.example']);
    expect(get(app.configStore)?.channels?.proxies).toEqual(['https://m.example']);
    expect(get(page.proxyField)).toBe('');
    expect(toasts()).toEqual(['info:Proxy added']);
  });

  it('a blank field sends nothing', async () => {
    const { fake, page } = setup();
    page.proxyField.set(' \t ');
    await page.addProxy();
    expect(fake.calls).not.toContain('add_proxy_address');
  });

  it('refusals of adding and deleting stay under the list; the typed text stays', async () => {
    const { app, page, toasts } = setup({
      add_proxy_address: rejectWith({ code: 'proxy.duplicate' }),
      remove_proxy_address: rejectWith({ code: 'proxy.notFound' }),
    });
    app.applyProxyList(list(['https://a.example']));
    page.proxyField.set('https://a.example');
    await page.addProxy();
    expect(get(page.proxyError)).toEqual({ code: 'proxy.duplicate' });
    expect(get(page.proxyField)).toBe('https://a.example');
    await page.removeProxy('https://a.example');
    expect(get(page.proxyError)).toEqual({ code: 'proxy.notFound' });
    expect(get(app.proxyListStore).proxies).toEqual(['https://a.example']);
    expect(toasts()).toEqual([]);
  });

  it('deletes by the listed address and applies the reply', async () => {
    const { fake, app, page, toasts } = setup({ remove_proxy_address: list([]) });
    app.applyProxyList(list(['https://a.example', 'https://b.example']));
    await page.removeProxy('https://a.example');
    expect(fake.args.find((a) => a.cmd === 'remove_proxy_address')?.args).toEqual({ url: 'https://a.example' });
    expect(get(app.proxyListStore).proxies).toEqual([]);
    expect(toasts()).toEqual(['info:Proxy removed']);
  });
});
