import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { AppConfig, Device } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { language, translateIn, type Translate } from '../../shared/i18n';
import { createAppState } from '../state';
import { config, dev, list, payload, settle } from '../state/fixtures.test-support';
import { createDevicesPage } from './devicesPage';
import { appsFor, paramsFor, showSessionLog } from './openers';

const en: Translate = (k, p) => translateIn('en', k, p);

type Responses = Parameters<typeof createFakeBackend>[0];

function setup(responses: Responses = {}, devices: Device[] = [dev('a'), dev('b')], statuses: Record<string, string> = { a: 'idle', b: 'idle' }, cfg: Partial<AppConfig> = {}) {
  const fake = createFakeBackend(responses);
  const app = createAppState(fake.backend);
  app.configStore.set(config({ devices, deviceList: list(1), ...cfg }));
  app.applyStatusPayload(payload(1, 1, statuses, devices));
  const page = createDevicesPage(app, { t: en });
  const stop = page.start();
  const ids = () => get(page.displayOrder).map((d) => d.id);
  return { fake, app, page, stop, ids };
}

const reject = (e: unknown) => () => {
  throw e;
};

beforeEach(() => {
  language.set('en');
});

describe('devices page: connecting', () => {
  it('connects one card with its composed arguments and keeps a failure on that card', async () => {
    const { fake, app, page } = setup({ connect_device: reject({ code: 'device.notFound', detail: 'gone' }) });
    app.connectWarning.set({ kind: 'warning', warning: { code: 'x' } });
    const running = page.connect('a');
    expect(page.card('a').busy).toBe(true);
    expect(get(app.connectWarning)).toBeNull();
    await running;
    expect(fake.args[0]).toMatchObject({ cmd: 'connect_device', args: { request: { deviceId: 'a' } } });
    expect((fake.args[0].args.request as { args: string[] }).args).toEqual(app.connectRequest('a').args);
    expect(page.card('a')).toEqual({ issue: { kind: 'connect', error: { code: 'device.notFound', detail: 'gone' } }, busy: false, inlineError: '' });
    expect(page.card('b').issue).toBeNull();
  });

  it('disconnects one card into the session list; a failure becomes its disconnect issue, the bulk result stays', async () => {
    let fail = false;
    const { app, page } = setup({
      disconnect_device: () => {
        if (fail) throw 'busy';
        return [{ id: 's1', deviceId: 'b', running: true }];
      },
    });
    const bulk = { kind: 'disconnectAll' as const, before: 1, after: 0 };
    app.connectWarning.set(bulk);
    await page.disconnect('a');
    expect(get(app.sessionsStore)).toEqual([{ id: 's1', deviceId: 'b', running: true }]);
    fail = true;
    await page.disconnect('a');
    expect(page.card('a').issue).toEqual({ kind: 'disconnect', error: 'busy' });
    expect(get(app.connectWarning)).toBe(bulk);
  });

  it('connect all with only offline wifi devices sends nothing and shows one toast', async () => {
    const wifi = [dev('w1', { kind: 'wifi', ip: '10.0.0.1', port: 5555, connectionId: '10.0.0.1:5555' }), dev('w2', { kind: 'wifi' })];
    const { fake, app, page } = setup({}, wifi, { w1: 'offline', w2: 'offline' });
    await page.connectAll();
    expect(fake.calls).toEqual([]);
    expect(get(app.toastsStore).map((t) => [t.kind, t.text])).toEqual([
      ['info', 'No connectable devices. Only online devices that are not connected are tried; offline devices are skipped'],
    ]);
    expect(get(app.connectWarning)).toMatchObject({ kind: 'connectAll' });
    expect(get(page.bulkBusy)).toBe(false);
  });

  it('connect all clears card issues and shows one summary of the reply', async () => {
    const { app, page } = setup({
      connect_device: reject('x'),
      connect_all: {
        outcomes: [
          { deviceId: 'a', alias: 'A', ok: true },
          { deviceId: 'b', alias: 'B', ok: false, error: { code: 'device.notFound' } },
        ],
        sessions: [{ id: 's', deviceId: 'a', running: true }],
        degraded: false,
        warning: { code: 'device.statusProbeFailed' },
      },
    });
    await page.connect('a');
    expect(page.card('a').issue).not.toBeNull();
    await page.connectAll();
    expect(page.card('a').issue).toBeNull();
    expect(get(app.toastsStore).map((t) => t.text)).toEqual(['Connected: 1 · Failed: 1 · B (Device not found) · Could not detect device status']);
    expect(get(app.sessionsStore)).toHaveLength(1);
  });

  it('a failed connect all toasts the error with its text as the reason and nothing after it', async () => {
    const { app, page } = setup({ connect_all: reject({ code: 'device.notFound', detail: 'x' }) });
    await page.connectAll();
    expect(get(app.toastsStore).map((t) => [t.kind, t.text])).toEqual([['error', 'Connect all failed: Device not found: x']]);
  });

  it('disconnect all counts the running sessions before and after', async () => {
    const { app, page } = setup({ disconnect_all: [{ id: 's2', running: true }, { id: 's3', running: false }] });
    app.sessionsStore.set([
      { id: 's1', running: true },
      { id: 's2', running: true },
      { id: 's3', running: true },
      { id: 's4', running: false },
    ]);
    await page.disconnectAll();
    expect(get(app.connectWarning)).toEqual({ kind: 'disconnectAll', before: 3, after: 1 });
    expect(get(app.toastsStore).map((t) => t.text)).toEqual(['Ended sessions: 2']);
    app.sessionsStore.set([]);
    await page.disconnectAll();
    expect(get(app.toastsStore).map((t) => t.text).at(-1)).toBe('No sessions are running');
  });

  it('a failed disconnect all is an error toast', async () => {
    const { app, page } = setup({ disconnect_all: reject('adb died') });
    await page.disconnectAll();
    expect(get(app.toastsStore).map((t) => [t.kind, t.text])).toEqual([['error', 'Disconnect all failed: adb died']]);
  });

  it('toasts a connect warning of the launch bar once, and each new bulk result once', () => {
    const { app } = setup();
    const w = { kind: 'warning' as const, warning: { code: 'session.timeSaveFailed' } };
    app.connectWarning.set(w);
    app.connectWarning.set(w);
    app.connectWarning.set(null);
    expect(get(app.toastsStore)).toHaveLength(1);
  });

  it('offers connect all only with an idle device and disconnect all only with a running session', () => {
    const { app, page } = setup({}, [dev('a')], { a: 'connected' });
    expect(get(page.anyIdle)).toBe(false);
    expect(get(page.anyRunning)).toBe(false);
    app.applyStatusPayload(payload(2, 1, { a: 'idle' }));
    app.sessionsStore.set([{ id: 's', running: false }]);
    expect(get(page.anyIdle)).toBe(true);
    expect(get(page.anyRunning)).toBe(false);
    app.sessionsStore.set([{ id: 's', running: true }]);
    expect(get(page.anyRunning)).toBe(true);
  });
});

describe('devices page: rename and port edit', () => {
  it('holds the order shown during a rename sorted by name and releases it after the reply', async () => {
    const devices = [dev('a', { alias: 'Alpha' }), dev('b', { alias: 'Beta' })];
    const renamed = [dev('a', { alias: 'Zulu' }), dev('b', { alias: 'Beta' })];
    let answer!: (v: unknown) => void;
    const { fake, app, page, ids } = setup(
      { rename_device: () => new Promise((r) => (answer = r)) },
      devices,
      { a: 'idle', b: 'idle' },
      { deviceList: { ...list(1), sortMode: 'name' } },
    );
    app.acceptDeviceSnapshot({ devices, deviceList: { ...list(2), sortMode: 'name' } });
    expect(ids()).toEqual(['a', 'b']);
    page.beginRename('a');
    expect(get(page.renaming)).toEqual({ id: 'a', draft: 'Alpha' });
    page.setRenameDraft('  Zulu ');
    const done = page.finishRename();
    // A status push with the new name arrives before the reply: the cards stay put.
    app.acceptDeviceSnapshot({ devices: renamed, deviceList: { ...list(3), sortMode: 'name' } });
    expect(ids()).toEqual(['a', 'b']);
    answer(config({ devices: renamed, deviceList: { ...list(4), sortMode: 'name' } }));
    await done;
    expect(fake.args.find((a) => a.cmd === 'rename_device')?.args).toEqual({ id: 'a', alias: 'Zulu' });
    expect(ids()).toEqual(['b', 'a']);
    expect(get(page.renaming)).toBeNull();
  });

  it('a rename sends nothing when cancelled or unchanged, and refuses an empty alias', async () => {
    const { fake, page } = setup({ rename_device: reject({ code: 'device.invalid' }) });
    const cases: [string, (draft: string) => void, string][] = [
      ['cancelled', () => page.cancelRename(), ''],
      ['unchanged', (d) => page.setRenameDraft(` ${d} `), ''],
      ['empty', () => page.setRenameDraft('   '), 'Alias cannot be empty'],
    ];
    for (const [name, act, error] of cases) {
      page.beginRename('a');
      act('a');
      await page.finishRename();
      expect(page.card('a').inlineError, name).toBe(error);
    }
    expect(fake.calls).toEqual([]);
    page.beginRename('a');
    page.setRenameDraft('New');
    await page.finishRename();
    expect(page.card('a').inlineError).toBe('Invalid device settings');
    // A new rename clears the error.
    page.beginRename('a');
    expect(page.card('a').inlineError).toBe('');
  });

  it('renames only in the detailed density', () => {
    const { page } = setup({}, undefined, undefined, { ui: { deviceListDensity: 'compact' } as AppConfig['ui'] });
    page.beginRename('a');
    expect(get(page.renaming)).toBeNull();
  });

  it('edits the port of an offline wifi device, refusing 0 and 70000 without sending', async () => {
    const wifi = dev('w', { kind: 'wifi', ip: '10.0.0.2', port: 5555, connectionId: '10.0.0.2:5555' });
    const { fake, app, page } = setup({ set_wifi_port: config({ devices: [{ ...wifi, port: 41000 }], deviceList: list(5) }) }, [wifi, dev('u')], {
      w: 'offline',
      u: 'offline',
    });
    expect(page.portEditable(wifi)).toBe(true);
    expect(page.portEditable(dev('u'))).toBe(false);
    for (const [draft, error] of [
      ['0', 'Enter an integer port from 1 to 65535'],
      ['70000', 'Enter an integer port from 1 to 65535'],
      ['5555', ''],
    ]) {
      page.beginPortEdit('w');
      expect(get(page.portEdit)).toEqual({ id: 'w', draft: '5555' });
      page.setPortDraft(draft);
      await page.finishPortEdit();
      expect(page.card('w').inlineError, draft).toBe(error);
    }
    page.beginPortEdit('w');
    page.setPortDraft('41000');
    page.cancelPortEdit();
    await page.finishPortEdit();
    expect(fake.calls).toEqual([]);
    page.beginPortEdit('w');
    page.setPortDraft(' 41000 ');
    await page.finishPortEdit();
    expect(fake.args).toEqual([{ cmd: 'set_wifi_port', args: { id: 'w', port: 41000 } }]);
    expect(get(app.devicesStore)[0].port).toBe(41000);
    expect(fake.calls).not.toContain('connect_device');
  });

  it('offers the port edit only while the wifi device is offline', () => {
    const wifi = dev('w', { kind: 'wifi', ip: '10.0.0.2', port: 5555 });
    const { page } = setup({}, [wifi], { w: 'idle' });
    page.beginPortEdit('w');
    expect(get(page.portEdit)).toBeNull();
  });
});

describe('devices page: sorting and reordering', () => {
  it('switches modes, flips the direction of the current one with an announcement, and shows a failure', async () => {
    let fail = false;
    let revision = 1;
    const snapshot = (sortMode: string, directions = {}) => () => {
      if (fail) throw { code: 'config.saveFailed' };
      return { devices: [dev('a'), dev('b')], deviceList: { ...list(++revision), sortMode, directions: { ...list(0).directions, ...directions } } };
    };
    const { fake, app, page } = setup({ set_device_sort_mode: snapshot('name'), set_device_sort_direction: snapshot('name', { name: 'desc' }) });
    await page.chooseSort('name');
    expect(get(app.deviceListStore).sortMode).toBe('name');
    expect(get(page.announcement)).toBe('');
    await page.chooseSort('name');
    expect(fake.args.map((a) => [a.cmd, a.args])).toEqual([
      ['set_device_sort_mode', { mode: 'name' }],
      ['set_device_sort_direction', { mode: 'name', direction: 'desc' }],
    ]);
    expect(get(page.announcement)).toBe('Device name: switched to Descending');
    fail = true;
    await page.chooseSort('status');
    expect(get(page.sortError)).toBe('Sort order was not saved: Could not save settings');
  });

  it('ignores sort choices while a reorder runs', async () => {
    const { fake, page } = setup();
    page.reorder.handleKey('a', ' ');
    await page.chooseSort('name');
    expect(fake.calls).toEqual([]);
  });

  it('saves a keyboard reorder through the snapshot and announces where the card landed', async () => {
    const { fake, app, page, ids } = setup({
      reorder_devices: (a: Record<string, unknown>) => ({
        devices: [dev('a'), dev('b'), dev('c')],
        deviceList: { ...list(9), manualOrder: a.orderedIds },
      }),
    }, [dev('a'), dev('b'), dev('c')], { a: 'idle', b: 'idle', c: 'idle' });
    page.reorder.handleKey('a', ' ');
    page.reorder.handleKey('a', 'ArrowDown');
    expect(ids()).toEqual(['b', 'a', 'c']);
    page.reorder.handleKey('a', ' ');
    await settle();
    expect(fake.args).toEqual([{ cmd: 'reorder_devices', args: { orderedIds: ['b', 'a', 'c'] } }]);
    expect(get(app.deviceListStore).manualOrder).toEqual(['b', 'a', 'c']);
    expect(ids()).toEqual(['b', 'a', 'c']);
    expect(get(page.announcement)).toBe('"a" is now at position 2 of 3');
  });

  it('adding a device while a card is picked up cancels the reorder', () => {
    const { app, page } = setup();
    page.reorder.handleKey('a', ' ');
    app.acceptDeviceSnapshot({ devices: [dev('a'), dev('b'), dev('n')], deviceList: list(5) });
    expect(get(page.reorder.state).session).toBeNull();
    expect(get(page.announcement)).toBe('The device list changed; the reorder was cancelled');
  });

  it('does not start a reorder with one card or while a rename is open', () => {
    const one = setup({}, [dev('a')], { a: 'idle' });
    one.page.reorder.handleKey('a', ' ');
    expect(get(one.page.reorder.state).session).toBeNull();
    const two = setup();
    two.page.beginRename('a');
    two.page.reorder.handleKey('b', ' ');
    expect(get(two.page.reorder.state).session).toBeNull();
  });

  it('holds density changes while a reorder, rename or port edit runs', () => {
    const { app, page } = setup();
    page.reorder.handleKey('a', ' ');
    page.setDensity('compact');
    expect(get(app.configStore)?.ui?.deviceListDensity).toBeUndefined();
    page.reorder.handleKey('a', 'Escape');
    page.setDensity('compact');
    expect(get(app.configStore)?.ui?.deviceListDensity).toBe('compact');
    expect(app.isDirty()).toBe(true);
  });
});

describe('devices page: card actions', () => {
  it('toggles the selection', () => {
    const { app, page } = setup();
    page.toggleSelect('a');
    expect(get(app.selectedDeviceId)).toBe('a');
    page.toggleSelect('b');
    expect(get(app.selectedDeviceId)).toBe('b');
    page.toggleSelect('b');
    expect(get(app.selectedDeviceId)).toBeNull();
  });

  it('toggles the controller into its store; a failure is an error toast', async () => {
    const state = { locked: false, devices: [{ deviceId: 'a', available: true, enabled: true }] };
    let fail = false;
    const { fake, app, page } = setup({
      controller_toggle_device: () => {
        if (fail) throw { code: 'device.notFound' };
        return state;
      },
    });
    await page.toggleController('a');
    expect(fake.args).toEqual([{ cmd: 'controller_toggle_device', args: { deviceId: 'a' } }]);
    expect(get(app.controllerStore)).toBe(state);
    fail = true;
    await page.toggleController('a');
    expect(get(app.toastsStore).map((t) => [t.kind, t.text])).toEqual([['error', 'Device not found']]);
    expect(get(app.controllerStore)).toBe(state);
  });

  it('a connect-failure chip opens the latest session of the device on the settings page', () => {
    const run = vi.spyOn(showSessionLog, 'run');
    const { app, page } = setup();
    app.sessionsStore.set([
      { id: 'old', deviceId: 'a', startedAt: 100 },
      { id: 'other', deviceId: 'b', startedAt: 900 },
      { id: 'new', deviceId: 'a', startedAt: 500 },
    ]);
    page.openIssueLog('a');
    expect(get(app.currentPage)).toBe('settings');
    expect(run).toHaveBeenLastCalledWith('new');
    app.sessionsStore.set([]);
    page.openIssueLog('a');
    expect(run).toHaveBeenLastCalledWith(null);
    run.mockRestore();
  });

  it('opens the app list and the parameters through their stores', () => {
    const { page } = setup();
    page.openApps('a');
    page.openParams('b');
    expect(get(appsFor)).toBe('a');
    expect(get(paramsFor)).toBe('b');
    appsFor.set(null);
    paramsFor.set(null);
  });
});

describe('devices page: delete', () => {
  it('deleting the selected device clears the selection, its warning and its app caches', async () => {
    const forgotten: string[] = [];
    const fake = createFakeBackend({ delete_device: config({ devices: [dev('b')], deviceList: list(7), overrides: { a: { enabled: true, values: {} } } }) });
    const app = createAppState(fake.backend, undefined, { forgetDeviceApps: (id) => forgotten.push(id) });
    app.configStore.set(config({ devices: [dev('a'), dev('b')], overrides: { a: { enabled: true, values: { video: { maxSize: 1 } } } } }));
    app.applyStatusPayload(payload(1, 1, { a: 'idle', b: 'idle' }, [dev('a'), dev('b')]));
    app.selectedDeviceId.set('a');
    app.deviceWarnings.set({ a: { code: 'w' } });
    const page = createDevicesPage(app, { t: en });
    page.askDelete('a');
    const done = page.confirmDelete();
    expect(get(page.deleting)).toBe(true);
    page.cancelDelete();
    expect(get(page.deleteTarget)).toBe('a');
    await done;
    expect(fake.args).toEqual([{ cmd: 'delete_device', args: { id: 'a' } }]);
    expect(get(app.selectedDeviceId)).toBeNull();
    expect(get(app.deviceWarnings)).toEqual({});
    expect(forgotten).toEqual(['a']);
    expect(get(page.deleteTarget)).toBeNull();
    expect(get(page.deleting)).toBe(false);
    expect(get(page.displayOrder).map((d) => d.id)).toEqual(['b']);
  });

  it('a failed delete closes the confirmation and leaves the card with a delete issue', async () => {
    const { app, page } = setup({ delete_device: reject({ code: 'config.saveFailed' }) });
    app.selectedDeviceId.set('a');
    page.askDelete('a');
    await page.confirmDelete();
    expect(page.card('a').issue).toEqual({ kind: 'delete', error: { code: 'config.saveFailed' } });
    expect(get(page.deleteTarget)).toBeNull();
    expect(get(app.selectedDeviceId)).toBe('a');
  });
});

describe('devices page: display settings and clock', () => {
  it('flips switches and saves through the autosave', () => {
    const { app, page } = setup();
    page.toggleDisplayControl('controller');
    expect(get(app.configStore)?.ui?.devicePageControls.controller).toBe(false);
    page.setAllDisplayControls(false);
    expect(Object.values(get(app.configStore)?.ui?.devicePageControls ?? {})).toEqual(Array(8).fill(false));
    expect(app.isDirty()).toBe(true);
  });

  describe('with fake timers', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('refreshes the clock every 30 s until stopped', () => {
      let now = 1000;
      const fake = createFakeBackend();
      const app = createAppState(fake.backend);
      const page = createDevicesPage(app, { t: en, now: () => now });
      const stop = page.start();
      now = 5000;
      vi.advanceTimersByTime(29_999);
      expect(get(page.clock)).toBe(1000);
      vi.advanceTimersByTime(1);
      expect(get(page.clock)).toBe(5000);
      stop();
      now = 9000;
      vi.advanceTimersByTime(60_000);
      expect(get(page.clock)).toBe(5000);
    });
  });
});
