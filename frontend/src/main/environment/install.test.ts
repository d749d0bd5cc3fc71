import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { settle } from '../state/fixtures.test-support';
import { createInstall, PROGRESS_EVENT, type InstallOutcome } from './install';

type Responses = Record<string, unknown>;

const proxy = { kind: 'proxy', url: 'https://mirror.example/gh' } as const;

const outcome = (status: string, extra: Partial<InstallOutcome> = {}): InstallOutcome => ({
  status,
  version: status === 'canceled' ? '' : '3.3.4',
  asset: status === 'canceled' ? '' : 'scrcpy-linux-x86_64-v3.3.4.tar.gz',
  channelUrl: status === 'canceled' ? '' : 'https://mirror.example/gh/https://github.com/x.tar.gz',
  verified: status === 'done',
  channelView: status === 'canceled' ? null : proxy,
  unverifiedReasonMessage: status === 'needsConfirmation' ? { code: 'install.unverified', detail: '404' } : null,
  noteMessage: null,
  ...extra,
});

function setup(responses: Responses = {}) {
  const fake = createFakeBackend({ get_env_status: { ready: true }, get_compat_status: {}, ...responses });
  const envStatus = writable<unknown>(null);
  let refreshes = 0;
  let clock = 1_000;
  const install = createInstall({
    backend: fake.backend,
    envStatus,
    now: () => clock,
    refreshEnvironment: async () => {
      refreshes += 1;
      envStatus.set(await fake.backend.invoke('get_env_status'));
    },
  });
  return {
    fake,
    install,
    envStatus,
    refreshes: () => refreshes,
    tick: (ms: number) => (clock += ms),
  };
}

/** Every install store by name, for whole-state comparisons. */
function snapshot(install: ReturnType<typeof createInstall>) {
  const { applyProgress, ensureListener, startInstall, confirmInstall, switchInstallChannel, cancelInstall, cancelPendingInstall, stopReadyWatch, ...stores } =
    install;
  void [applyProgress, ensureListener, startInstall, confirmInstall, switchInstallChannel, cancelInstall, cancelPendingInstall, stopReadyWatch];
  return Object.fromEntries(Object.entries(stores).map(([k, s]) => [k, get(s as { subscribe: (r: (v: unknown) => void) => () => void })]));
}

const rejectWith = (e: unknown) => () => {
  throw e;
};

describe('install progress', () => {
  it('registers the listener once, before the first install call', async () => {
    const { fake, install } = setup({ start_scrcpy_install: outcome('done') });
    await install.startInstall('bestFit');
    await install.startInstall('latest');
    expect(fake.calls.filter((c) => c === `listen:${PROGRESS_EVENT}`)).toHaveLength(1);
    expect(fake.calls.indexOf(`listen:${PROGRESS_EVENT}`)).toBeLessThan(fake.calls.indexOf('start_scrcpy_install'));
    expect(fake.args.filter((a) => a.cmd === 'start_scrcpy_install').map((a) => a.args)).toEqual([{ mode: 'bestFit' }, { mode: 'latest' }]);
  });

  it('a failed registration is tried again by the next install', async () => {
    let fail = true;
    const { fake, install } = setup({
      [`listen:${PROGRESS_EVENT}`]: () => {
        if (fail) throw new Error('no bridge');
      },
      start_scrcpy_install: outcome('done'),
    });
    await install.startInstall('bestFit');
    expect(fake.logs).toContain('订阅安装进度失败');
    fail = false;
    await install.startInstall('bestFit');
    fake.emit(PROGRESS_EVENT, { phase: 'verify', percent: 5, attempt: 0, attemptTotal: 0, asset: 'a' });
    expect(get(install.installPhase)).toBe('verify');
  });

  it('takes each event into the stores; an attempt clears the serving channel and starts its clock', async () => {
    const { fake, install, tick } = setup();
    await install.ensureListener();
    const cases: { name: string; event: Record<string, unknown>; expect: Record<string, unknown> }[] = [
      {
        name: 'attempt announcement',
        event: { phase: 'download', percent: 0, attempt: 2, attemptTotal: 3, attemptChannelView: proxy, channelView: null, asset: null, done: null },
        expect: { installPhase: 'download', installChannel: null, attemptIndex: 2, attemptTotal: 3, attemptChannel: proxy, attemptStartedAt: 1_500, installAsset: null },
      },
      {
        name: 'download on a channel',
        event: { phase: 'download', percent: 40, attempt: 0, attemptTotal: 0, asset: 'x.tar.gz', done: 400, total: 1000, channelView: { kind: 'official' } },
        expect: { installPercent: 40, installAsset: 'x.tar.gz', installDone: 400, installTotal: 1000, installChannel: { kind: 'official' }, attemptIndex: 2 },
      },
      {
        name: 'an event without a channel keeps the last one',
        event: { phase: 'verify', percent: 100, attempt: 0, attemptTotal: 0, asset: 'x.tar.gz', channelView: null },
        expect: { installPhase: 'verify', installChannel: { kind: 'official' }, installDone: null, installTotal: null },
      },
      {
        name: 'replace',
        event: { phase: 'replace', percent: 100, attempt: 0, attemptTotal: 0, replaceStoppingAdb: false, version: null },
        expect: { installPhase: 'replace', replaceStoppingAdb: false, installVersion: null, installAsset: null },
      },
      {
        name: 'mistyped members read as absent',
        event: { phase: 7, percent: '50', attempt: -1, asset: 3, done: 'x', channelView: { kind: 'proxy' } },
        expect: { installPhase: '', installPercent: 0, installAsset: null, installDone: null, installChannel: { kind: 'official' }, attemptIndex: 2 },
      },
    ];
    tick(500);
    for (const c of cases) {
      fake.emit(PROGRESS_EVENT, c.event);
      const s = snapshot(install);
      for (const [k, v] of Object.entries(c.expect)) expect(s[k], `${c.name}: ${k}`).toEqual(v);
    }
  });
});

describe('startInstall', () => {
  const cases: {
    name: string;
    reply: Responses[string];
    expect: Record<string, unknown>;
    refreshed: boolean;
  }[] = [
    {
      name: 'installed',
      reply: outcome('done', { noteMessage: { code: 'install.fallbackToBestFit', params: { version: '3.3.4' } } }),
      expect: {
        installPhase: 'done',
        installPercent: 100,
        installVersion: '3.3.4',
        installChannel: proxy,
        installNote: { code: 'install.fallbackToBestFit', params: { version: '3.3.4' } },
        lastInstallOutcome: outcome('done', { noteMessage: { code: 'install.fallbackToBestFit', params: { version: '3.3.4' } } }),
        pendingInstallOutcome: null,
        needsConfirmation: false,
        installError: null,
      },
      refreshed: true,
    },
    {
      name: 'waits for confirmation',
      reply: outcome('needsConfirmation'),
      expect: { pendingInstallOutcome: outcome('needsConfirmation'), needsConfirmation: true, installChannel: proxy, lastInstallOutcome: null, installError: null },
      refreshed: false,
    },
    {
      name: 'canceled',
      reply: outcome('canceled'),
      expect: { installPhase: '', installPercent: 0, installChannel: null, installAsset: null, attemptIndex: 0, installError: null, lastInstallOutcome: null },
      refreshed: false,
    },
    {
      name: 'failed',
      reply: rejectWith({ code: 'install.failed', detail: '全部渠道都失败了' }),
      expect: { installError: { code: 'install.failed', detail: '全部渠道都失败了' }, installPhase: '', installPercent: 0, installAsset: null, attemptIndex: 0 },
      refreshed: false,
    },
  ];
  for (const c of cases) {
    it(`${c.name}: sets the stores and ends the call`, async () => {
      let during: boolean | null = null;
      const { fake, install, refreshes } = setup({
        start_scrcpy_install: (a: Record<string, unknown>) => {
          during = get(install.installing);
          // Progress before the reply, which every outcome but a success replaces.
          fake.emit(PROGRESS_EVENT, { phase: 'download', percent: 30, attempt: 1, attemptTotal: 2, asset: 'x', done: 3 });
          return typeof c.reply === 'function' ? (c.reply as (a: Record<string, unknown>) => unknown)(a) : c.reply;
        },
      });
      install.installError.set({ code: 'old' });
      await install.startInstall('bestFit');
      expect(during).toBe(true);
      expect(get(install.installing)).toBe(false);
      const s = snapshot(install);
      for (const [k, v] of Object.entries(c.expect)) expect(s[k], k).toEqual(v);
      expect(refreshes()).toBe(c.refreshed ? 1 : 0);
    });
  }

  it('a new start clears the last note and error; its failure is the new error', async () => {
    const { install } = setup({ start_scrcpy_install: rejectWith('boom') });
    install.installNote.set({ code: 'install.fallbackToBestFit', params: { version: '1' } });
    install.installError.set('before');
    await install.startInstall('latest');
    expect(get(install.installError)).toBe('boom');
    expect(get(install.installNote)).toBeNull();
  });

  it('an installed outcome whose environment refresh fails is still installed', async () => {
    const { fake, install } = setup({ start_scrcpy_install: outcome('done'), get_env_status: rejectWith('gone') });
    await install.startInstall('bestFit');
    expect(get(install.installError)).toBeNull();
    expect(get(install.installPhase)).toBe('done');
    expect(fake.logs).toContain('检测运行环境失败');
  });
});

describe('confirming and cancelling', () => {
  it('confirm without a waiting download sends nothing', async () => {
    const { fake, install } = setup();
    await install.confirmInstall();
    expect(fake.calls).not.toContain('confirm_scrcpy_install');
  });

  it('confirm installs the waiting download and takes its note', async () => {
    const note = { code: 'install.fallbackToBestFit', params: { version: '3.3.4' } };
    const { fake, install, refreshes } = setup({
      start_scrcpy_install: outcome('needsConfirmation'),
      confirm_scrcpy_install: () => {
        expect(get(install.installing)).toBe(true);
        expect(get(install.pendingInstallOutcome)).toBeNull();
        return outcome('done', { verified: false, noteMessage: note });
      },
    });
    await install.startInstall('bestFit');
    await install.confirmInstall();
    expect(fake.calls.filter((c) => c === 'confirm_scrcpy_install')).toHaveLength(1);
    expect(get(install.needsConfirmation)).toBe(false);
    expect(get(install.installing)).toBe(false);
    expect(get(install.installPhase)).toBe('done');
    expect(get(install.installNote)).toEqual(note);
    expect(get(install.lastInstallOutcome)?.verified).toBe(false);
    expect(refreshes()).toBe(1);
  });

  it('a failed confirmation becomes the install error with the progress reset', async () => {
    const { install } = setup({
      start_scrcpy_install: outcome('needsConfirmation'),
      confirm_scrcpy_install: rejectWith({ code: 'install.confirmFailed', detail: 'x' }),
    });
    await install.startInstall('bestFit');
    install.applyProgress({ phase: 'extract', percent: 50, asset: 'a', done: 2 });
    await install.confirmInstall();
    expect(get(install.installError)).toEqual({ code: 'install.confirmFailed', detail: 'x' });
    expect(get(install.installPhase)).toBe('');
    expect(get(install.installing)).toBe(false);
    expect(get(install.lastInstallOutcome)).toBeNull();
  });

  it('cancelling the waiting download resets the progress and asks the back end to cancel', async () => {
    const { fake, install } = setup({ start_scrcpy_install: outcome('needsConfirmation', { noteMessage: { code: 'n' } }), cancel_scrcpy_install: null });
    await install.startInstall('bestFit');
    expect(get(install.installNote)).toEqual({ code: 'n' });
    await install.cancelPendingInstall();
    expect(fake.calls).toContain('cancel_scrcpy_install');
    const s = snapshot(install);
    expect(s).toMatchObject({ pendingInstallOutcome: null, needsConfirmation: false, installChannel: null, installNote: null, installError: null });
  });

  it('steering failures become the install error', async () => {
    for (const [action, cmd] of [
      ['switchInstallChannel', 'switch_scrcpy_channel'],
      ['cancelInstall', 'cancel_scrcpy_install'],
    ] as const) {
      const { fake, install } = setup({ [cmd]: rejectWith({ code: 'install.noInstall' }) });
      await install[action]();
      expect(fake.calls).toContain(cmd);
      expect(get(install.installError), action).toEqual({ code: 'install.noInstall' });
    }
  });
});

describe('the folder turning ready', () => {
  it('clears the install error only on the turn from not ready', async () => {
    const { install, envStatus } = setup();
    envStatus.set({ ready: true });
    install.installError.set('e1');
    envStatus.set({ ready: true });
    expect(get(install.installError)).toBe('e1');
    envStatus.set({ ready: false });
    expect(get(install.installError)).toBe('e1');
    envStatus.set({ ready: true });
    await settle();
    expect(get(install.installError)).toBeNull();
  });
});
