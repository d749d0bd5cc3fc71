import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { config, deferred, settle } from '../state/fixtures.test-support';
import { createAppState } from '../state';
import { createAppUpdateCheck, isDue, readUpdateSettings, startUpdateScheduler, type AppUpdateCheck } from './updateScheduler';

const T0 = Date.UTC(2025, 0, 10, 12, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

const available: AppUpdateCheck = { current: '2.9.0', latest: '2.10.0', state: 'updateAvailable' };
const upToDate: AppUpdateCheck = { current: '2.9.0', latest: '2.9.0', state: 'upToDate' };

type Update = { autoCheck: boolean; frequency: string; lastCheckedAt: number | null };

function setup(opts: { update?: Update | null; reply?: () => unknown } = {}) {
  const fake = createFakeBackend({ check_app_update: opts.reply ?? (() => upToDate), save_config: null });
  const app = createAppState(fake.backend);
  if (opts.update !== null) app.configStore.set(config({ update: opts.update ?? { autoCheck: true, frequency: 'launch', lastCheckedAt: null } }));
  const checker = createAppUpdateCheck({ backend: fake.backend, updateConfig: app.updateConfig });
  const guideDismissed = writable(false);
  const pendingInstallOutcome = writable<unknown>(null);
  const opened: unknown[] = [];
  const stop = startUpdateScheduler({
    checker,
    configStore: app.configStore,
    aboutOpen: app.aboutOpen,
    appUpdateBusy: app.appUpdateBusy,
    envStatus: app.envStatus,
    guideDismissed,
    pendingInstallOutcome,
    openAbout: (request) => {
      opened.push(request);
      app.openAbout(request);
    },
  });
  const checks = () => fake.calls.filter((c) => c === 'check_app_update').length;
  const setUpdate = (patch: Partial<Update>) =>
    app.updateConfig((c) => ({ ...c, update: { ...(c.update as Update), ...patch } }));
  return { fake, app, checker, guideDismissed, pendingInstallOutcome, opened, stop, checks, setUpdate };
}

let stops: (() => void)[] = [];
beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  stops = [];
});
afterEach(() => {
  stops.forEach((s) => s());
  vi.useRealTimers();
});

function started(opts: Parameters<typeof setup>[0] = {}) {
  const s = setup(opts);
  stops.push(s.stop);
  return s;
}

/** Advances the fake clock to `ms` after the scheduler started. */
async function at(ms: number) {
  await vi.advanceTimersByTimeAsync(T0 + ms - Date.now());
}

describe('due rule', () => {
  it.each([
    ['off', { autoCheck: false, frequency: 'daily', lastCheckedAt: null }, null, false],
    ['launch, nothing checked this run', { autoCheck: true, frequency: 'launch', lastCheckedAt: T0 }, null, true],
    ['launch, checked this run', { autoCheck: true, frequency: 'launch', lastCheckedAt: null }, T0 - 1, false],
    ['daily, never checked', { autoCheck: true, frequency: 'daily', lastCheckedAt: null }, T0 - 1, true],
    ['daily, one ms short', { autoCheck: true, frequency: 'daily', lastCheckedAt: T0 - DAY + 1 }, null, false],
    ['daily, exactly a day', { autoCheck: true, frequency: 'daily', lastCheckedAt: T0 - DAY }, null, true],
    ['weekly, six days', { autoCheck: true, frequency: 'weekly', lastCheckedAt: T0 - 6 * DAY }, null, false],
    ['weekly, seven days', { autoCheck: true, frequency: 'weekly', lastCheckedAt: T0 - 7 * DAY }, null, true],
    ['monthly, 29 days', { autoCheck: true, frequency: 'monthly', lastCheckedAt: T0 - 29 * DAY }, null, false],
    ['monthly, 30 days', { autoCheck: true, frequency: 'monthly', lastCheckedAt: T0 - 30 * DAY }, null, true],
    ['unknown frequency reads as launch', { autoCheck: true, frequency: 'hourly', lastCheckedAt: T0 }, T0 - 1, false],
  ])('%s', (_name, update, runCheckedAt, due) => {
    expect(isDue(readUpdateSettings(config({ update })), runCheckedAt, T0)).toBe(due);
  });

  it('a missing or malformed section reads as off', () => {
    expect(readUpdateSettings(null)).toEqual({ autoCheck: false, frequency: 'launch', lastCheckedAt: null });
    expect(readUpdateSettings(config({ update: { autoCheck: 'yes', frequency: 3, lastCheckedAt: 'x' } as never }))).toEqual({
      autoCheck: false,
      frequency: 'launch',
      lastCheckedAt: null,
    });
  });
});

describe('checkAppUpdateOnce', () => {
  it('shares one check between callers and records its time in the run and in the saved settings', async () => {
    const reply = deferred<unknown>();
    const { fake, app, checker } = setup({ update: { autoCheck: false, frequency: 'weekly', lastCheckedAt: 5 }, reply: () => reply.promise });
    const a = checker.checkAppUpdateOnce();
    const b = checker.checkAppUpdateOnce();
    expect(a).toBe(b);
    expect(fake.calls).toEqual(['check_app_update']);
    expect(checker.runCheckedAt()).toBeNull();
    vi.setSystemTime(T0 + 5000);
    reply.resolve({ current: '2.9.0', latest: '3.0.0', state: 'updateAvailable', extra: 1 });
    await expect(a).resolves.toEqual({ current: '2.9.0', latest: '3.0.0', state: 'updateAvailable' });
    expect(checker.runCheckedAt()).toBe(T0 + 5000);
    expect(get(app.configStore)?.update).toEqual({ autoCheck: false, frequency: 'weekly', lastCheckedAt: T0 + 5000 });
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.calls).toEqual(['check_app_update', 'save_config']);
    expect((fake.args[1].args.config as AppConfig).update?.lastCheckedAt).toBe(T0 + 5000);
    // Over: the next call asks again.
    void checker.checkAppUpdateOnce().catch(() => {});
    expect(fake.calls.filter((c) => c === 'check_app_update')).toHaveLength(2);
  });

  it('a failed check rejects with the error value and is recorded all the same', async () => {
    const { fake, app, checker } = setup({
      update: { autoCheck: true, frequency: 'daily', lastCheckedAt: null },
      reply: () => Promise.reject({ kind: 'check', message: 'offline' }),
    });
    await expect(checker.checkAppUpdateOnce()).rejects.toEqual({ kind: 'check', message: 'offline' });
    expect(get(app.configStore)?.update?.lastCheckedAt).toBe(T0);
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.calls).toContain('save_config');
  });

  it('before the configuration loads, only the run remembers the check', async () => {
    const { fake, app, checker } = setup({ update: null });
    await checker.checkAppUpdateOnce();
    expect(checker.runCheckedAt()).toBe(T0);
    expect(get(app.configStore)).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual(['check_app_update']);
  });
});

describe('update scheduler', () => {
  const cases: { name: string; update: Update; points: [number, number][] }[] = [
    {
      name: 'launch: exactly one check 1.2 s after start',
      update: { autoCheck: true, frequency: 'launch', lastCheckedAt: null },
      points: [[1199, 0], [1200, 1], [3 * DAY, 1]],
    },
    {
      name: 'launch checks even when checked moments ago in an earlier run',
      update: { autoCheck: true, frequency: 'launch', lastCheckedAt: T0 - 1000 },
      points: [[1200, 1], [DAY, 1]],
    },
    {
      name: 'off: never',
      update: { autoCheck: false, frequency: 'daily', lastCheckedAt: null },
      points: [[1200, 0], [3 * DAY, 0]],
    },
    {
      name: 'daily, never checked: at start, then once a day by the timer',
      update: { autoCheck: true, frequency: 'daily', lastCheckedAt: null },
      points: [[1200, 1], [DAY, 1], [DAY + 1200 + MIN, 2], [2 * DAY, 2]],
    },
    {
      name: 'weekly, six days ago: none at start, one once seven days have passed',
      update: { autoCheck: true, frequency: 'weekly', lastCheckedAt: T0 - 6 * DAY },
      points: [[1200, 0], [DAY - MIN, 0], [DAY + 1200, 1], [3 * DAY, 1]],
    },
    {
      name: 'monthly, 29 days ago: one a day later',
      update: { autoCheck: true, frequency: 'monthly', lastCheckedAt: T0 - 29 * DAY },
      points: [[1200, 0], [DAY + 1200, 1], [2 * DAY, 1]],
    },
  ];

  it.each(cases)('$name', async ({ update, points }) => {
    const { checks } = started({ update });
    for (const [ms, expected] of points) {
      await at(ms);
      expect(checks(), `${ms} ms after start`).toBe(expected);
    }
  });

  it('with "launch", a later manual check does not bring another automatic one', async () => {
    const s = started();
    await at(1200);
    expect(s.checks()).toBe(1);
    s.app.aboutOpen.set(true);
    await s.checker.checkAppUpdateOnce();
    s.app.aboutOpen.set(false);
    await at(2 * DAY);
    expect(s.checks()).toBe(2);
  });

  it('a manual check before the start delay takes the place of the launch check', async () => {
    const s = started();
    await at(500);
    await s.checker.checkAppUpdateOnce();
    await at(DAY);
    expect(s.checks()).toBe(1);
  });

  it('skips while the dialog is open or an update runs, and checks when the dialog closes or the next tick comes', async () => {
    const s = started({ update: { autoCheck: true, frequency: 'daily', lastCheckedAt: null } });
    s.app.aboutOpen.set(true);
    await at(1200);
    expect(s.checks()).toBe(0);
    s.app.appUpdateBusy.set(true);
    s.app.aboutOpen.set(false); // the close wakes the scheduler, but the update still runs
    await at(1200 + 3 * MIN);
    expect(s.checks()).toBe(0);
    s.app.appUpdateBusy.set(false);
    await at(1200 + 4 * MIN);
    expect(s.checks()).toBe(1);
  });

  it('switching automatic checks on starts checking at once; a failed check is recorded and not retried at once', async () => {
    const s = started({
      update: { autoCheck: false, frequency: 'daily', lastCheckedAt: null },
      reply: () => Promise.reject({ kind: 'check', message: 'offline' }),
    });
    await at(HOUR);
    expect(s.checks()).toBe(0);
    s.setUpdate({ autoCheck: true });
    await settle();
    expect(s.checks()).toBe(1);
    expect(get(s.app.configStore)?.update?.lastCheckedAt).toBe(T0 + HOUR);
    expect(s.opened).toEqual([]);
    await at(HOUR + 12 * HOUR);
    expect(s.checks()).toBe(1);
  });

  it.each([
    ['updateAvailable', true],
    ['ready', true],
    ['upToDate', false],
    ['installedNewer', false],
    ['', false],
  ])('a result in state "%s" opens the dialog: %s', async (state, opens) => {
    const result = { current: '2.9.0', latest: '2.10.0', state };
    const s = started({ reply: () => result });
    await at(1200);
    expect(s.opened).toEqual(opens ? [{ mode: 'result', result }] : []);
    expect(get(s.app.aboutOpen)).toBe(opens);
    if (opens) expect(get(s.app.aboutRequest)).toEqual({ mode: 'result', result });
  });

  it.each(['the dialog opened', 'automatic checks were switched off'] as const)(
    'a result arriving after %s meanwhile is dropped',
    async (interference) => {
      const reply = deferred<unknown>();
      const s = started({ reply: () => reply.promise });
      await at(1200);
      expect(s.checks()).toBe(1);
      if (interference === 'the dialog opened') s.app.aboutOpen.set(true);
      else s.setUpdate({ autoCheck: false });
      reply.resolve(available);
      await settle();
      s.app.aboutOpen.set(false);
      await at(2 * DAY);
      expect(s.opened).toEqual([]);
      expect(s.checks()).toBe(1);
    },
  );

  const blockers = [
    {
      name: 'the first-run guide',
      block: (s: ReturnType<typeof started>) => s.app.envStatus.set({ ready: false, missing: ['scrcpy'], dir: '/opt/x' }),
      release: (s: ReturnType<typeof started>) => s.guideDismissed.set(true),
    },
    {
      name: 'a pending scrcpy confirmation',
      block: (s: ReturnType<typeof started>) => s.pendingInstallOutcome.set({ status: 'needsConfirmation' }),
      release: (s: ReturnType<typeof started>) => s.pendingInstallOutcome.set(null),
    },
  ];

  it.each(blockers)('a result found during $name is shown once it is gone', async ({ block, release }) => {
    const s = started({ reply: () => available });
    block(s);
    await at(1200);
    expect(s.checks()).toBe(1);
    expect(get(s.app.aboutOpen)).toBe(false);
    await at(HOUR);
    expect(s.opened).toEqual([]);
    release(s);
    expect(s.opened).toEqual([{ mode: 'result', result: available }]);
    expect(get(s.app.aboutOpen)).toBe(true);
    // Delivered once: closing the dialog brings it back neither.
    s.app.aboutOpen.set(false);
    await at(2 * HOUR);
    expect(s.opened).toHaveLength(1);
  });

  it.each(blockers)('a result kept during $name is dropped when automatic checks are switched off meanwhile', async ({ block, release }) => {
    const s = started({ reply: () => available });
    block(s);
    await at(1200);
    s.setUpdate({ autoCheck: false });
    release(s);
    s.setUpdate({ autoCheck: true });
    await at(DAY);
    expect(s.opened).toEqual([]);
    expect(s.checks()).toBe(1);
  });

  it('a kept result waits while the dialog is open and comes when it closes', async () => {
    const s = started({ reply: () => available });
    s.pendingInstallOutcome.set({ status: 'needsConfirmation' });
    await at(1200);
    s.app.aboutOpen.set(true);
    s.pendingInstallOutcome.set(null);
    expect(s.opened).toEqual([]);
    s.app.aboutOpen.set(false);
    expect(s.opened).toEqual([{ mode: 'result', result: available }]);
  });
});
