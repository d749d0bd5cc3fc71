import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { deferred, settle } from '../state/fixtures.test-support';
import type { AppUpdateCheck } from './updateScheduler';
import {
  checkingState,
  createUpdateFlow,
  failureOf,
  fromCheck,
  PROGRESS_EVENT,
  readAboutRequest,
  withProgress,
  type AboutRequest,
  type Failure,
  type UpdateFlow,
  type UpdateState,
} from './updateView';

const available: AppUpdateCheck = { current: '2.9.0', latest: '2.10.0', state: 'updateAvailable' };
const proxy = { kind: 'proxy', url: 'https://mirror.example/gh' } as const;
const resultRequest = (result: AppUpdateCheck): AboutRequest => ({ view: 'update', check: false, result });

describe('update state', () => {
  it.each([
    ['updateAvailable', 'available'],
    ['ready', 'ready'],
    ['installedNewer', 'installedNewer'],
    ['upToDate', 'upToDate'],
    ['somethingNew', 'upToDate'],
    ['toString', 'upToDate'],
  ])('a check in state "%s" reads as %s', (state, kind) => {
    expect(fromCheck({ current: '1.0.0', latest: '1.1.0', state })).toEqual({
      kind,
      current: '1.0.0',
      latest: '1.1.0',
      percent: 0,
      channel: null,
      phase: 'download',
      failure: null,
    });
  });

  it.each<[string, unknown, Failure, Failure]>([
    ['its own kind', { kind: 'noAsset', message: 'x' }, 'check', 'noAsset'],
    ['its own kind over the default', { kind: 'write', message: 'x' }, 'download', 'write'],
    ['an unknown kind', { kind: 'network', message: 'x' }, 'download', 'download'],
    ['a plain text', 'boom', 'write', 'write'],
    ['a user error', { code: 'install.failed' }, 'check', 'check'],
    ['nothing', null, 'check', 'check'],
  ])('the failure of %s', (_name, error, fallback, expected) => {
    expect(failureOf(error, fallback)).toBe(expected);
  });

  it('takes progress only while downloading, with the channel of each payload', () => {
    const downloading: UpdateState = { ...fromCheck(available), kind: 'downloading' };
    expect(withProgress(downloading, { phase: 'download', percent: 42, channelView: proxy })).toMatchObject({ percent: 42, channel: proxy, phase: 'download' });
    expect(withProgress(downloading, { phase: 'verify', percent: 100 })).toMatchObject({ percent: 100, channel: null, phase: 'verify' });
    expect(withProgress(downloading, { phase: 'download', percent: 250, channelView: { kind: 'bogus' } })).toMatchObject({ percent: 100, channel: null });
    expect(withProgress(downloading, 'junk')).toMatchObject({ percent: 0, phase: 'download' });
    const ready = fromCheck({ ...available, state: 'ready' });
    expect(withProgress(ready, { phase: 'download', percent: 5 })).toBe(ready);
  });

  it.each([
    ['no request', null, { view: 'about' }],
    ['a check', { mode: 'check' }, { view: 'update', check: true }],
    ['a result', { mode: 'result', result: available }, { view: 'update', check: false, result: available }],
    ['a result without its record', { mode: 'result' }, { view: 'update', check: false, result: { current: '', latest: '', state: '' } }],
    ['an unknown mode', { mode: 'other' }, { view: 'about' }],
  ])('the request of %s', (_name, request, expected) => {
    expect(readAboutRequest(request)).toEqual(expected);
  });
});

type Replies = Record<string, unknown>;

function setup(request: AboutRequest, replies: Replies = {}, checks: (() => Promise<AppUpdateCheck>)[] = []) {
  const fake = createFakeBackend({ cancel_app_update: null, switch_app_update_channel: null, ...replies });
  const appUpdateBusy = writable(true);
  let closed = 0;
  let checkCalls = 0;
  const flow = createUpdateFlow(
    {
      backend: fake.backend,
      checkAppUpdateOnce: () => {
        const next = checks[Math.min(checkCalls, checks.length - 1)];
        checkCalls += 1;
        return next ? next() : Promise.resolve(available);
      },
      appVersion: () => '2.9.0',
      appUpdateBusy,
      closeDialog: () => {
        closed += 1;
        flow.dispose();
      },
    },
    request,
  );
  flow.begin();
  return { fake, flow, appUpdateBusy, closed: () => closed, checkCalls: () => checkCalls };
}

const ok = (v: unknown) => () => v;
const fail = (e: unknown) => () => Promise.reject(e);

describe('update flow transitions', () => {
  const cases: {
    name: string;
    request: AboutRequest;
    replies?: Replies;
    checks?: (() => Promise<AppUpdateCheck>)[];
    steps: ((f: UpdateFlow) => unknown)[];
    expected: Partial<UpdateState>;
    commands?: string[];
  }[] = [
    {
      name: 'a check request checks at once and shows the reply',
      request: { view: 'update', check: true },
      checks: [() => Promise.resolve({ current: '2.9.0', latest: '2.9.0', state: 'upToDate' })],
      steps: [],
      expected: { kind: 'upToDate', current: '2.9.0', latest: '2.9.0', failure: null },
    },
    {
      name: 'a failed check keeps the failure kind of the error',
      request: { view: 'update', check: true },
      checks: [() => Promise.reject({ kind: 'noAsset', message: 'no package' })],
      steps: [],
      expected: { kind: 'failed', failure: 'noAsset', current: '2.9.0', latest: '' },
    },
    {
      name: 'a check failing without a kind is a check failure',
      request: { view: 'update', check: true },
      checks: [() => Promise.reject('bridge gone')],
      steps: [],
      expected: { kind: 'failed', failure: 'check' },
    },
    {
      name: 'available -> downloading -> ready with the outcome version',
      request: resultRequest(available),
      replies: { start_app_update: ok({ status: 'ready', version: '2.10.1' }) },
      steps: [(f) => f.perform('apply')],
      expected: { kind: 'ready', latest: '2.10.1', percent: 100, phase: 'verify' },
      commands: ['start_app_update'],
    },
    {
      name: 'a ready outcome without a version keeps the latest version',
      request: resultRequest(available),
      replies: { start_app_update: ok({ status: 'ready', version: '' }) },
      steps: [(f) => f.download()],
      expected: { kind: 'ready', latest: '2.10.0' },
    },
    {
      name: 'a download failure without a kind is a download failure',
      request: resultRequest(available),
      replies: { start_app_update: fail({ code: 'whatever' }) },
      steps: [(f) => f.download()],
      expected: { kind: 'failed', failure: 'download' },
    },
    {
      name: 'a download failing for the install location is a write failure',
      request: resultRequest(available),
      replies: { start_app_update: fail({ kind: 'write', message: 'read-only' }) },
      steps: [(f) => f.download()],
      expected: { kind: 'failed', failure: 'write' },
    },
    {
      name: 'retry after a download failure downloads again',
      request: resultRequest(available),
      replies: {
        start_app_update: (() => {
          let n = 0;
          return () => (n++ === 0 ? Promise.reject({ kind: 'download', message: 'timeout' }) : { status: 'ready', version: '2.10.0' });
        })(),
      },
      steps: [(f) => f.download(), (f) => f.perform('retry')],
      expected: { kind: 'ready' },
      commands: ['start_app_update', 'start_app_update'],
    },
    {
      name: 'retry after a check failure checks again',
      request: { view: 'update', check: true },
      checks: [() => Promise.reject({ kind: 'check', message: 'offline' }), () => Promise.resolve(available)],
      steps: [(f) => f.perform('retry')],
      expected: { kind: 'available', latest: '2.10.0' },
      commands: [],
    },
    {
      name: 'retry after a no-package failure of the download checks again',
      request: resultRequest(available),
      replies: { start_app_update: fail({ kind: 'noAsset', message: 'gone' }) },
      checks: [() => Promise.resolve({ ...available, state: 'upToDate' })],
      steps: [(f) => f.download(), (f) => f.retry()],
      expected: { kind: 'upToDate' },
      commands: ['start_app_update'],
    },
    {
      name: 'check again from up to date',
      request: resultRequest({ current: '2.9.0', latest: '2.9.0', state: 'upToDate' }),
      checks: [() => Promise.resolve({ current: '2.9.0', latest: '2.11.0', state: 'updateAvailable' })],
      steps: [(f) => f.perform('recheck')],
      expected: { kind: 'available', latest: '2.11.0' },
    },
    {
      name: 'a failed apply without a kind is a write failure',
      request: resultRequest({ ...available, state: 'ready' }),
      replies: { apply_app_update: fail('EACCES') },
      steps: [(f) => f.perform('restartApply')],
      expected: { kind: 'failed', failure: 'write' },
      commands: ['apply_app_update'],
    },
    {
      name: 'a failed apply keeps the kind of the error',
      request: resultRequest({ ...available, state: 'ready' }),
      replies: { apply_app_update: fail({ kind: 'download', message: 'package vanished' }) },
      steps: [(f) => f.apply()],
      expected: { kind: 'failed', failure: 'download' },
    },
  ];

  it.each(cases)('$name', async ({ request, replies, checks, steps, expected, commands }) => {
    const { fake, flow } = setup(request, replies, checks);
    await settle();
    for (const step of steps) {
      await step(flow);
      await settle();
    }
    expect(get(flow.state)).toMatchObject(expected);
    if (commands) expect(fake.calls.filter((c) => !c.startsWith('listen:'))).toEqual(commands);
  });

  it('a dialog check shows checking with the application version until its reply', async () => {
    const reply = deferred<AppUpdateCheck>();
    const { flow } = setup(resultRequest({ current: '2.9.0', latest: '2.9.0', state: 'upToDate' }), {}, [() => reply.promise]);
    void flow.dialogCheck();
    expect(get(flow.state)).toEqual(checkingState('2.9.0'));
    reply.resolve(available);
    await settle();
    expect(get(flow.state).kind).toBe('available');
  });

  it('drops the reply of a check overtaken by a newer one, and every reply after the dialog is gone', async () => {
    const first = deferred<AppUpdateCheck>();
    const second = deferred<AppUpdateCheck>();
    const third = deferred<AppUpdateCheck>();
    const { flow } = setup({ view: 'update', check: true }, {}, [() => first.promise, () => second.promise, () => third.promise]);
    void flow.dialogCheck();
    second.resolve({ current: '2.9.0', latest: '2.9.0', state: 'upToDate' });
    await settle();
    first.resolve(available);
    await settle();
    expect(get(flow.state).kind).toBe('upToDate');
    void flow.dialogCheck();
    flow.dispose();
    third.reject({ kind: 'check', message: 'late' });
    await settle();
    expect(get(flow.state).kind).toBe('checking');
  });

  it('the opening clears the busy mark; a download and an apply hold it while they run', async () => {
    const start = deferred<unknown>();
    const applyReply = deferred<unknown>();
    const { flow, appUpdateBusy } = setup(resultRequest(available), { start_app_update: () => start.promise, apply_app_update: () => applyReply.promise });
    expect(get(appUpdateBusy)).toBe(false);
    void flow.download();
    expect(get(appUpdateBusy)).toBe(true);
    expect(get(flow.state)).toMatchObject({ kind: 'downloading', percent: 0, channel: null, phase: 'download' });
    start.resolve({ status: 'ready', version: '2.10.0' });
    await settle();
    expect(get(appUpdateBusy)).toBe(false);
    void flow.apply();
    expect(get(appUpdateBusy)).toBe(true);
    expect(get(flow.applying)).toBe(true);
    applyReply.reject({ kind: 'write', message: 'EROFS' });
    await settle();
    expect(get(appUpdateBusy)).toBe(false);
    expect(get(flow.applying)).toBe(false);
  });

  it('one download at a time', async () => {
    const start = deferred<unknown>();
    const { fake, flow } = setup(resultRequest(available), { start_app_update: () => start.promise });
    void flow.download();
    void flow.download();
    flow.perform('apply');
    expect(fake.calls.filter((c) => c === 'start_app_update')).toHaveLength(1);
    start.resolve({ status: 'ready', version: '2.10.0' });
    await settle();
  });

  it('a download that ends without a package closes the dialog', async () => {
    const { flow, closed } = setup(resultRequest(available), { start_app_update: ok({ status: 'canceled', version: '' }) });
    await flow.download();
    expect(closed()).toBe(1);
  });

  it('follows progress events while downloading and stops listening when the dialog goes', async () => {
    const start = deferred<unknown>();
    const { fake, flow } = setup(resultRequest(available), { start_app_update: () => start.promise });
    await settle();
    expect(fake.listening(PROGRESS_EVENT)).toBe(1);
    fake.emit(PROGRESS_EVENT, { phase: 'download', percent: 30, channelView: proxy });
    expect(get(flow.state).kind).toBe('available');
    void flow.download();
    fake.emit(PROGRESS_EVENT, { phase: 'download', percent: 30, channelView: proxy });
    expect(get(flow.state)).toMatchObject({ percent: 30, channel: proxy, phase: 'download' });
    fake.emit(PROGRESS_EVENT, { phase: 'verify', percent: 100, channelView: { kind: 'official' } });
    expect(get(flow.state)).toMatchObject({ percent: 100, channel: { kind: 'official' }, phase: 'verify' });
    flow.dispose();
    expect(fake.listening(PROGRESS_EVENT)).toBe(0);
    start.resolve({ status: 'canceled', version: '' });
    await settle();
  });

  it('a dialog gone before its listener was registered removes the listener when it comes', async () => {
    const gate = deferred<void>();
    const fake = createFakeBackend({ [`listen:${PROGRESS_EVENT}`]: () => gate.promise });
    const flow = createUpdateFlow(
      { backend: fake.backend, checkAppUpdateOnce: () => Promise.resolve(available), appVersion: () => '', appUpdateBusy: writable(false), closeDialog: () => {} },
      { view: 'about' },
    );
    flow.begin();
    flow.dispose();
    gate.resolve();
    await settle();
    expect(fake.listening(PROGRESS_EVENT)).toBe(0);
  });

  it.each([
    ['the user closes it', (f: UpdateFlow) => f.close(), 1],
    ['it is removed for another reason', (f: UpdateFlow) => f.dispose(), 0],
    ['the cancel button is pressed', (f: UpdateFlow) => f.perform('cancelDownload'), 1],
  ])('a download running when %s is cancelled, once', async (_name, end, closes) => {
    const start = deferred<unknown>();
    const { fake, flow, closed } = setup(resultRequest(available), {
      start_app_update: () => start.promise,
      cancel_app_update: () => Promise.reject('ignored'),
    });
    void flow.download();
    end(flow);
    flow.dispose();
    expect(fake.calls.filter((c) => c === 'cancel_app_update')).toHaveLength(1);
    start.resolve({ status: 'canceled', version: '' });
    await settle();
    // The canceled outcome of a dialog already gone closes nothing more.
    expect(closed()).toBe(closes);
  });

  it('closing or removing the dialog without a running download sends no cancel', async () => {
    const { fake, flow, closed } = setup(resultRequest(available), { start_app_update: ok({ status: 'ready', version: '2.10.0' }) });
    await flow.download();
    flow.close();
    flow.dispose();
    expect(closed()).toBe(1);
    expect(fake.calls).not.toContain('cancel_app_update');
  });

  it('switching the channel sends the switch and ignores its failure', async () => {
    const { fake, flow } = setup(resultRequest(available), { switch_app_update_channel: fail('当前没有进行中的应用更新下载') });
    flow.switchChannel();
    await settle();
    expect(fake.calls).toContain('switch_app_update_channel');
    expect(get(flow.state).kind).toBe('available');
  });
});
