import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { createFakeBackend } from '../../shared/fakeBackend.test-support';
import { createDeviceState } from './devices';
import { config, dev, list, payload } from './fixtures.test-support';
import { createAppState } from './index';

function setup() {
  const fake = createFakeBackend();
  const configStore = writable<AppConfig | null>(null);
  return { fake, configStore, ...createDeviceState(fake.backend, configStore) };
}

describe('snapshots and status payloads', () => {
  it('accepts the first snapshot whatever its revision, then only greater revisions', () => {
    const app = setup();
    expect(app.acceptDeviceSnapshot({ devices: [dev('x')], deviceList: list(5) })).toBe(true);
    expect(app.acceptDeviceSnapshot({ devices: [dev('y')], deviceList: list(5) })).toBe(false);
    expect(app.acceptDeviceSnapshot({ devices: [dev('y')], deviceList: list(4) })).toBe(false);
    expect(get(app.devicesStore).map((d) => d.id)).toEqual(['x']);
    expect(app.acceptDeviceSnapshot({ devices: [dev('z')], deviceList: list(6) })).toBe(true);
    expect(get(app.devicesStore).map((d) => d.id)).toEqual(['z']);
  });

  it('clears the selection when the device leaves the list and updates the loaded configuration', () => {
    const app = setup();
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a'), dev('b')], deviceList: list(2) });
    app.selectedDeviceId.set('b');
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(3) });
    expect(get(app.selectedDeviceId)).toBeNull();
    expect(get(app.configStore)!.deviceList.revision).toBe(3);
  });

  it('a stale statusSequence changes no status but may bring a newer device list', () => {
    const app = setup();
    app.applyStatusPayload(payload(3, 1, { a: 'connected' }));
    app.applyStatusPayload(payload(3, 2, { a: 'offline' }, [dev('a'), dev('b')]));
    expect(get(app.statusesStore)).toEqual({ a: 'connected' });
    expect(get(app.devicesStore)).toHaveLength(2);
    app.applyStatusPayload(payload(2, 2, { a: 'idle' }));
    expect(get(app.statusesStore)).toEqual({ a: 'connected' });
    app.applyStatusPayload(payload(4, 3, { a: 'idle', b: 'connected' }, [dev('a'), dev('b')]));
    expect(get(app.deviceCounts)).toEqual({ total: 2, online: 2, connected: 1 });
  });

  it('a first payload with sequence 0 is taken', () => {
    const app = setup();
    app.applyStatusPayload(payload(0, 0, { a: 'idle' }));
    expect(get(app.statusesStore)).toEqual({ a: 'idle' });
  });
});

describe('device commands', () => {
  it('adding selects the first new device; deleting clears its selection and warning', async () => {
    const after = config({ devices: [dev('a'), dev('n')], deviceList: list(2) });
    const fake = createFakeBackend({ add_device: after, delete_device: config({ devices: [dev('a')], deviceList: list(3) }) });
    const forgotten: string[] = [];
    const app = createAppState(fake.backend, undefined, { forgetDeviceApps: (id) => forgotten.push(id) });
    app.configStore.set(config());
    app.acceptDeviceSnapshot({ devices: [dev('a')], deviceList: list(1) });
    await app.addDevice(dev('n'));
    expect(get(app.selectedDeviceId)).toBe('n');
    app.deviceWarnings.set({ n: { code: 'session.timeSaveFailed' } });
    await app.deleteDevice('n');
    expect(get(app.selectedDeviceId)).toBeNull();
    expect(get(app.deviceWarnings)).toEqual({});
    expect(forgotten).toEqual(['n']);
  });
});
