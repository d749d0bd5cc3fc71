import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { storageKeys } from '../../shared/storage';
import { createAppState, type Hooks } from '../state';
import { config, settle } from '../state/fixtures.test-support';
import { createAccessLock, lockAfterOptions, type ActivityTargets, type LockStorage } from './accessLock';
import { attachAccessLock } from './wiring';

const MIN = 60_000;
const SALT = '00112233445566778899aabbccddeeff';
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const withPassword = (password: string, lockAfter: string) => ({ passwordHash: sha(SALT + password), salt: SALT, lockAfter });

function memoryStorage(initial: Record<string, string> = {}): LockStorage & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, read: (k) => map.get(k) ?? null, write: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k) };
}

function fakeTargets() {
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState });
  const win = new EventTarget();
  return { targets: { document: doc, window: win } as unknown as ActivityTargets, doc, win };
}

interface Setup {
  access?: unknown;
  stored?: Record<string, string>;
  loaded?: boolean;
  responses?: Record<string, unknown>;
}

function setup({ access, stored = {}, loaded = true, responses = {} }: Setup = {}) {
  const fake = createFakeBackend({ controller_set_locked: (a: Record<string, unknown>) => ({ locked: a.locked }), ...responses });
  const configStore = writable<AppConfig | null>(loaded ? config(access === undefined ? {} : { access: access as AppConfig['access'] }) : null);
  const lockedStore = writable(false);
  const controllerStore = writable<unknown>(null);
  const saves = vi.fn();
  const storage = memoryStorage(stored);
  const { targets, doc, win } = fakeTargets();
  const lock = createAccessLock({ backend: fake.backend, configStore, lockedStore, controllerStore, scheduleSave: saves, storage, targets });
  const locked = () => get(lockedStore);
  const press = (type = 'keydown') => doc.dispatchEvent(new Event(type));
  return { fake, configStore, lockedStore, controllerStore, saves, storage, doc, win, lock, locked, press };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('idle lock', () => {
  it('with "5m" five quiet minutes lock; a key at 4:59 starts the count again', () => {
    const s = setup({ access: withPassword('pw', '5m') });
    s.lock.startAccessLock();
    vi.advanceTimersByTime(4 * MIN + 59_000);
    s.press('keydown');
    vi.advanceTimersByTime(MIN);
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(4 * MIN - 1);
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(21);
    expect(s.locked()).toBe(true);
    // No timer runs while locked.
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(lockAfterOptions.map((o) => [o.value, o.durationMs] as const))('"%s" locks after %s ms of no activity', (value, duration) => {
    const s = setup({ access: withPassword('pw', value) });
    s.lock.startAccessLock();
    if (value === 'restart') {
      expect(s.locked()).toBe(true);
      return;
    }
    if (duration === null) {
      vi.advanceTimersByTime(10 * 240 * MIN);
      expect(s.locked()).toBe(false);
      expect(vi.getTimerCount()).toBe(0);
      return;
    }
    vi.advanceTimersByTime(duration - 1);
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(21);
    expect(s.locked()).toBe(true);
  });

  it.each(['pointerdown', 'keydown', 'wheel'])('a %s anywhere restarts the count', (type) => {
    const s = setup({ access: withPassword('pw', '1m') });
    s.lock.startAccessLock();
    vi.advanceTimersByTime(50_000);
    s.press(type);
    vi.advanceTimersByTime(50_000);
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(10_100);
    expect(s.locked()).toBe(true);
  });

  it('without a password no timer runs whatever the choice', () => {
    const s = setup({ access: { passwordHash: null, salt: null, lockAfter: '1m' } });
    s.lock.startAccessLock();
    vi.advanceTimersByTime(10 * MIN);
    expect(s.locked()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['the window gains focus', (s: ReturnType<typeof setup>) => s.win.dispatchEvent(new Event('focus'))],
    ['the document becomes visible', (s: ReturnType<typeof setup>) => s.doc.dispatchEvent(new Event('visibilitychange'))],
  ])('when %s after the duration passed with its timers held back, it locks at once', (_, wakeUp) => {
    const s = setup({ access: withPassword('pw', '5m') });
    s.lock.startAccessLock();
    // The clock moves on while the hidden window's timers do not fire.
    vi.setSystemTime(Date.now() + 4 * MIN);
    wakeUp(s);
    expect(s.locked()).toBe(false);
    vi.setSystemTime(Date.now() + MIN);
    wakeUp(s);
    expect(s.locked()).toBe(true);
  });

  it('a hidden document does not lock on its visibility change', () => {
    const s = setup({ access: withPassword('pw', '1m') });
    s.lock.startAccessLock();
    vi.setSystemTime(Date.now() + 2 * MIN);
    s.doc.visibilityState = 'hidden';
    s.doc.dispatchEvent(new Event('visibilitychange'));
    expect(s.locked()).toBe(false);
  });

  it('choosing a duration counts from the choice, not from the last activity before it', () => {
    const s = setup({ access: withPassword('pw', 'never') });
    s.lock.startAccessLock();
    vi.advanceTimersByTime(30 * MIN);
    s.lock.setLockAfter('1m');
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(MIN + 20);
    expect(s.locked()).toBe(true);
  });

  it('lockNow locks and cancels the timer; after unlocking the count starts again', async () => {
    const s = setup({ access: withPassword('pw', '5m') });
    s.lock.startAccessLock();
    vi.advanceTimersByTime(4 * MIN);
    s.lock.lockNow();
    expect(s.locked()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(await s.lock.unlock('pw')).toBe(true);
    vi.advanceTimersByTime(5 * MIN);
    expect(s.locked()).toBe(false);
    vi.advanceTimersByTime(20);
    expect(s.locked()).toBe(true);
  });
});

describe('lock state', () => {
  it.each([
    ['a password and "tray"', withPassword('pw', 'tray'), true],
    ['a password and "5m"', withPassword('pw', '5m'), false],
    ['no password and "tray"', { passwordHash: null, salt: null, lockAfter: 'tray' }, false],
  ])('lockForTray with %s locks: %s', (_, access, want) => {
    const s = setup({ access });
    s.lock.startAccessLock();
    s.lock.lockForTray();
    expect(s.locked()).toBe(want);
  });

  it('lockNow without a password leaves the window unlocked, since nothing could unlock it', () => {
    const s = setup({ access: { passwordHash: null, salt: 'x', lockAfter: 'never' } });
    s.lock.lockNow();
    expect(s.locked()).toBe(false);
  });

  it('clearing the password releases the lock', () => {
    const s = setup({ access: withPassword('pw', 'never') });
    s.lock.lockNow();
    s.lock.clearAccessPassword();
    expect(s.locked()).toBe(false);
    expect(get(s.configStore)?.access).toEqual({ passwordHash: null, salt: null, lockAfter: 'never' });
    expect(s.saves).toHaveBeenCalledTimes(1);
  });

  it('every change of the lock state, the first included, is sent and its reply kept; a failure is logged', async () => {
    const s = setup({ access: withPassword('pw', 'never') });
    await settle();
    s.lock.lockNow();
    await settle();
    expect(s.fake.args.filter((c) => c.cmd === 'controller_set_locked').map((c) => c.args)).toEqual([{ locked: false }, { locked: true }]);
    expect(get(s.controllerStore)).toEqual({ locked: true });
    s.fake.responses.controller_set_locked = () => {
      throw new Error('no');
    };
    await s.lock.unlock('pw');
    await settle();
    expect(s.locked()).toBe(false);
    expect(get(s.controllerStore)).toEqual({ locked: true });
    expect(s.fake.logs).toContain('同步控制器锁定状态失败');
  });

  it('a reply that arrives after a newer request is not kept', async () => {
    const replies: ((v: unknown) => void)[] = [];
    const s = setup({
      access: withPassword('pw', 'never'),
      responses: { controller_set_locked: () => new Promise((r) => replies.push(r)) },
    });
    s.lock.lockNow();
    replies[1]({ locked: true });
    replies[0]({ locked: false });
    await settle();
    expect(get(s.controllerStore)).toEqual({ locked: true });
  });
});

describe('lock at the next start', () => {
  it('the stored mark locks from the first moment, before any configuration', () => {
    const s = setup({ loaded: false, stored: { [storageKeys.lockOnStart]: '1' } });
    expect(s.locked()).toBe(true);
    expect(s.fake.args[0]).toEqual({ cmd: 'controller_set_locked', args: { locked: true } });
  });

  it.each([
    ['"restart" with a password keeps the lock and the mark', withPassword('pw', 'restart'), true],
    ['"restart" without a password releases it and removes the mark', { passwordHash: null, salt: null, lockAfter: 'restart' }, false],
    ['another choice releases it and removes the mark', withPassword('pw', 'tray'), false],
  ])('start-up with %s', (_, access, want) => {
    const s = setup({ access, stored: { [storageKeys.lockOnStart]: '1' } });
    s.lock.startAccessLock();
    expect(s.locked()).toBe(want);
    expect(s.storage.map.get(storageKeys.lockOnStart)).toBe(want ? '1' : undefined);
  });

  it('the mark follows the settings: written for "restart" with a password, removed otherwise', async () => {
    const s = setup({ access: { passwordHash: null, salt: null, lockAfter: 'never' } });
    s.lock.startAccessLock();
    const mark = () => s.storage.map.get(storageKeys.lockOnStart);
    s.lock.setLockAfter('restart');
    expect(mark()).toBeUndefined();
    await s.lock.setAccessPassword('pw');
    expect(mark()).toBe('1');
    s.lock.setLockAfter('15m');
    expect(mark()).toBeUndefined();
    s.lock.setLockAfter('restart');
    expect(mark()).toBe('1');
    s.lock.clearAccessPassword();
    expect(mark()).toBeUndefined();
    // The next start with these settings is unlocked.
    const next = setup({ access: get(s.configStore)?.access, stored: Object.fromEntries(s.storage.map) });
    expect(next.locked()).toBe(false);
  });
});

describe('password actions', () => {
  it('a password with leading spaces is stored hashed with them, with a fresh salt per save', async () => {
    const s = setup({ access: { passwordHash: null, salt: null, lockAfter: '5m' } });
    await s.lock.setAccessPassword('  pw ');
    const first = get(s.configStore)!.access!;
    expect(first.salt).toMatch(/^[0-9a-f]{32}$/);
    expect(first.passwordHash).toBe(sha(first.salt + '  pw '));
    expect(first.lockAfter).toBe('5m');
    expect(s.saves).toHaveBeenCalledTimes(1);
    expect(await s.lock.unlock('pw')).toBe(false);
    expect(await s.lock.unlock('  pw ')).toBe(true);
    await s.lock.setAccessPassword('  pw ');
    expect(get(s.configStore)!.access!.salt).not.toBe(first.salt);
  });

  it.each([
    ['the right password', withPassword('open sesame', 'never'), 'open sesame', true],
    ['a stored hash in upper case', { ...withPassword('open sesame', 'never'), passwordHash: sha(SALT + 'open sesame').toUpperCase() }, 'open sesame', true],
    ['a wrong password', withPassword('open sesame', 'never'), 'open sesame!', false],
    ['an empty password', withPassword('open sesame', 'never'), '', false],
    ['no password set', { passwordHash: null, salt: null, lockAfter: 'never' }, '', false],
    ['a hash without a salt', { passwordHash: sha('open sesame'), salt: '', lockAfter: 'never' }, 'open sesame', false],
  ])('unlock with %s: %s', async (_, access, password, want) => {
    const s = setup({ access });
    s.lock.lockNow();
    const wasLocked = s.locked();
    expect(await s.lock.unlock(password)).toBe(want);
    expect(s.locked()).toBe(want ? false : wasLocked);
  });

  it('nothing acts before the configuration has loaded', async () => {
    const s = setup({ loaded: false });
    await s.lock.setAccessPassword('pw');
    s.lock.setLockAfter('1m');
    s.lock.clearAccessPassword();
    expect(get(s.configStore)).toBeNull();
    expect(s.saves).not.toHaveBeenCalled();
    expect(await s.lock.unlock('pw')).toBe(false);
  });

  it('an unknown lock choice is ignored', () => {
    const s = setup({ access: withPassword('pw', '5m') });
    s.lock.setLockAfter('2m');
    expect(get(s.configStore)!.access!.lockAfter).toBe('5m');
    expect(s.saves).not.toHaveBeenCalled();
  });

  it('a failed hash rejects and stores nothing', async () => {
    const fake = createFakeBackend();
    const configStore = writable<AppConfig | null>(config({ access: { passwordHash: null, salt: null, lockAfter: 'never' } }));
    const lock = createAccessLock({
      backend: fake.backend,
      configStore,
      lockedStore: writable(false),
      controllerStore: writable(null),
      scheduleSave: () => {},
      storage: memoryStorage(),
      targets: null,
      digest: () => Promise.reject(new Error('SHA-256 is unavailable')),
    });
    await expect(lock.setAccessPassword('pw')).rejects.toThrow('SHA-256 is unavailable');
    expect(get(configStore)!.access!.passwordHash).toBeNull();
  });
});

describe('start-up and tray wiring', () => {
  it('locks at step 7 of the start-up for "restart", before the device status is read', async () => {
    const fake = createFakeBackend({ get_config: config({ access: withPassword('pw', 'restart') }) });
    const hooks: Hooks = {};
    const app = createAppState(fake.backend, undefined, hooks);
    attachAccessLock(app, hooks, { storage: memoryStorage(), targets: null });
    await app.startup();
    expect(get(app.lockedStore)).toBe(true);
    const locks = fake.args.filter((c) => c.cmd === 'controller_set_locked').map((c) => c.args.locked);
    expect(locks).toEqual([false, true]);
    const lockAt = fake.calls.lastIndexOf('controller_set_locked');
    expect(lockAt).toBeGreaterThan(fake.calls.indexOf('get_config'));
    expect(lockAt).toBeLessThan(fake.calls.indexOf('listen:device-status'));
  });

  it('hiding to the tray with "tray" locks before the window is hidden', async () => {
    const fake = createFakeBackend({ get_config: config({ access: withPassword('pw', 'tray'), tray: { iconStyle: 'color', closeToTray: true } }) });
    const hooks: Hooks = {};
    const app = createAppState(fake.backend, undefined, hooks);
    attachAccessLock(app, hooks, { storage: memoryStorage(), targets: null });
    await app.startup();
    app.trayReady.set(true);
    expect(get(app.lockedStore)).toBe(false);
    const from = fake.args.length;
    await app.handleCloseRequested();
    expect(get(app.lockedStore)).toBe(true);
    const after = fake.args.slice(from).map((c) => c.cmd);
    expect(after.indexOf('controller_set_locked')).toBeLessThan(after.indexOf('set_tray_hidden'));
    expect(after).toContain('window.hide');
  });
});
