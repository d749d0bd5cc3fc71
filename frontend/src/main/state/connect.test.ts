import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { createConnect } from './connect';
import { createDeviceState } from './devices';
import { config, dev, list, payload } from './fixtures.test-support';

function setup(responses: Parameters<typeof createFakeBackend>[0] = {}) {
  const fake = createFakeBackend(responses);
  const configStore = writable<AppConfig | null>(null);
  const devices = createDeviceState(fake.backend, configStore);
  return { fake, app: { configStore, ...devices, ...createConnect(fake.backend, configStore, devices) } };
}

describe('connect', () => {
  it('connect all sends nothing when no idle device has a connection id', async () => {
    const { fake, app } = setup();
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a'), dev('b', { connectionId: ' ' })], deviceList: list(2) });
    app.applyStatusPayload(payload(1, 2, { a: 'connected', b: 'idle' }, [dev('a'), dev('b', { connectionId: ' ' })]));
    const result = await app.connectAll();
    expect(fake.calls).toEqual([]);
    expect(result).toEqual({ outcomes: [], sessions: [], degraded: false, warning: { code: 'session.noConnectableDevices' } });
    expect(get(app.connectWarning)).toEqual({ kind: 'warning', warning: { code: 'session.noConnectableDevices' } });
  });

  it('connect all composes every idle device in list order and applies the reply', async () => {
    const { fake, app } = setup({
      connect_all: {
        outcomes: [{ deviceId: 'a', ok: true, warning: { code: 'session.timeSaveFailed' } }, { deviceId: 'c', ok: true }],
        sessions: [{ id: 's1' }],
        degraded: true,
        warning: { code: 'session.windowArrangementDegraded' },
      },
    });
    app.configStore.set(
      config({ overrides: { c: { enabled: true, values: { video: { maxSize: 1024 } } } }, defaults: { video: { maxSize: 800 } } }),
    );
    app.deviceWarnings.set({ c: { code: 'old' } });
    const devices = [dev('a'), dev('b'), dev('c')];
    app.applyStatusPayload(payload(1, 2, { a: 'idle', b: 'offline', c: 'idle' }, devices));
    await app.connectAll();
    expect(fake.args[0].args.requests).toEqual([
      { deviceId: 'a', args: ['-m 800', '--no-audio'] },
      { deviceId: 'c', args: ['-m 1024', '--no-audio'] },
    ]);
    expect(get(app.sessionsStore)).toEqual([{ id: 's1' }]);
    expect(get(app.deviceWarnings)).toEqual({ a: { code: 'session.timeSaveFailed' } });
    expect(get(app.connectWarning)).toEqual({ kind: 'warning', warning: { code: 'session.windowArrangementDegraded' } });
  });
});
