import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import type { Device } from '../../shared/config';
import { translateIn, type Translate } from '../../shared/i18n';
import { canPair, canSave, createAddDevice, pairLine, scanLine, showSweep, showTargets, type AddState } from './addDevice';

const en: Translate = (k, p) => translateIn('en', k, p);
const zh: Translate = (k, p) => translateIn('zh', k, p);

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

interface Pending {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

/** Every command waits until the test answers it; calls are recorded in order. */
function setup(t: Translate = en, deviceCount = 3) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const pending: Pending[] = [];
  const added: Device[] = [];
  let refreshes = 0;
  let refreshFails: unknown = null;
  let addFails: unknown = null;
  let closes = 0;
  const model = createAddDevice({
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'cancel_wireless_scan') return Promise.resolve(null as T);
      return new Promise<T>((resolve, reject) => pending.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject }));
    },
    addDevice: async (d) => {
      if (addFails) throw addFails;
      added.push(d);
    },
    refreshDeviceStatus: async () => {
      refreshes++;
      if (refreshFails) throw refreshFails;
    },
    deviceCount: () => deviceCount,
    t,
    onclose: () => closes++,
  });
  const s = () => get(model.state);
  /** Answers the oldest unanswered call of `cmd`. */
  async function answer(cmd: string, value: unknown, fail = false) {
    const i = pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`no pending ${cmd}; calls: ${calls.map((c) => c.cmd).join(', ')}`);
    const [p] = pending.splice(i, 1);
    if (fail) p.reject(value);
    else p.resolve(value);
    await flush();
  }
  return {
    model,
    s,
    calls,
    cmds: () => calls.map((c) => c.cmd),
    answer,
    added,
    refreshes: () => refreshes,
    closes: () => closes,
    failRefresh: (e: unknown) => (refreshFails = e),
    failAdd: (e: unknown) => (addFails = e),
  };
}

const found = (ip: string, port = 5555) => ({ ip, port, connectionId: `${ip}:${port}`, registered: false, source: 'mdns' });
const target = (ip: string, port: number) => ({ ip, port, connectionId: `${ip}:${port}` });

describe('add device: saving', () => {
  it('saves a USB device with an empty alias as the next default name, an empty serial allowed', async () => {
    for (const [t, alias] of [
      [en, 'Device 4'],
      [zh, '设备4'],
    ] as const) {
      const x = setup(t, 3);
      x.model.open();
      x.model.setField('serial', '   ');
      expect(canSave(x.s())).toBe(true);
      await x.model.save();
      expect(x.added).toEqual([{ id: '', alias, kind: 'usb', serial: '', ip: '', port: 0 }]);
      expect(x.refreshes()).toBe(1);
      expect(x.closes()).toBe(1);
      expect(x.s().open).toBe(false);
    }
  });

  it('saves a manual address trimmed, with port 5555 when the field is empty, 0 or not a number', async () => {
    for (const [field, port] of [
      ['', 5555],
      ['0', 5555],
      ['x', 5555],
      ['37123', 37123],
    ] as const) {
      const x = setup();
      x.model.open();
      x.model.setMethod('address');
      x.model.setField('alias', '  Tablet ');
      x.model.setField('ip', ' 10.0.0.7 ');
      x.model.setField('port', field);
      await x.model.save();
      expect(x.added).toEqual([{ id: '', alias: 'Tablet', kind: 'wifi', serial: '', ip: '10.0.0.7', port }]);
    }
  });

  it('needs an address for the manual method', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('address');
    x.model.setField('ip', '  ');
    expect(canSave(x.s())).toBe(false);
    await x.model.save();
    expect(x.added).toEqual([]);
  });

  it('keeps the dialog open with the error when the save fails; a failed status refresh still closes', async () => {
    const x = setup();
    x.model.open();
    x.failAdd({ code: 'device.invalid', detail: 'duplicate' });
    await x.model.save();
    expect(x.s()).toMatchObject({ open: true, saving: false, saveError: { code: 'device.invalid', detail: 'duplicate' } });
    expect(x.closes()).toBe(0);
    x.failAdd(null);
    x.failRefresh('adb gone');
    await x.model.save();
    expect(x.s().saveError).toBeNull();
    expect(x.closes()).toBe(1);
  });

  it('resets every field when it opens again', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('address');
    x.model.setField('ip', '10.0.0.7');
    x.model.setField('alias', 'a');
    x.model.close();
    x.model.open();
    expect(x.s()).toMatchObject({ method: 'usb', ip: '', alias: '', port: '5555', scanState: 'idle', code: '' });
  });
});

describe('add device: network scan', () => {
  it('lists what the scan found and keeps the mDNS error; the sweep appends only new connection ids', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    expect(scanLine(en, x.s())).toEqual({ text: 'Scanning the network…', spinner: true });
    // One request at a time: a second scan and a sweep are refused while it runs.
    void x.model.scan();
    void x.model.sweep();
    expect(x.cmds()).toEqual(['scan_wireless']);
    await x.answer('scan_wireless', { devices: [found('10.0.0.2')], mdnsError: { code: 'wireless.mdnsFailed' } });
    expect(x.s()).toMatchObject({ scanState: 'done', mdnsError: { code: 'wireless.mdnsFailed' } });
    expect(scanLine(en, x.s()).text).toBe('1 device(s) found');
    expect(showSweep(x.s())).toBe(true);
    void x.model.sweep();
    await x.answer('scan_wireless_ports', [found('10.0.0.2'), found('10.0.0.9')]);
    expect(x.s().found.map((d) => d.connectionId)).toEqual(['10.0.0.2:5555', '10.0.0.9:5555']);
    expect(x.s().sweepState).toBe('done');
  });

  it('offers the sweep after a scan that found nothing, and says so unless mDNS failed', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    expect(showSweep(x.s())).toBe(false);
    expect(scanLine(en, x.s()).text).toBe('Not scanned yet.');
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [], mdnsError: null });
    expect(showSweep(x.s())).toBe(true);
    expect(scanLine(en, x.s()).text).toMatch(/^No devices found/);
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [], mdnsError: { code: 'wireless.mdnsFailed' } });
    expect(scanLine(en, x.s()).text).toBe('');
  });

  it('shows scan and sweep failures where they happened', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    await x.answer('scan_wireless', { code: 'wireless.mdnsFailed', detail: 'no adb' }, true);
    expect(x.s().scanState).toBe('error');
    expect(scanLine(en, x.s()).text).toBe('Network discovery is unavailable: no adb');
    void x.model.sweep();
    await x.answer('scan_wireless_ports', { code: 'wireless.sweepUnavailable' }, true);
    expect(x.s()).toMatchObject({ sweepState: 'done', sweepError: { code: 'wireless.sweepUnavailable' } });
  });

  it('drops alias drafts of devices no longer listed', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [found('10.0.0.2'), found('10.0.0.3')], mdnsError: null });
    x.model.setDraft('10.0.0.2:5555', 'Kept');
    x.model.setDraft('10.0.0.3:5555', 'Dropped');
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [found('10.0.0.2')], mdnsError: null });
    expect(x.s().drafts).toEqual({ '10.0.0.2:5555': 'Kept' });
  });

  it('adds a found device with its trimmed draft, marks every item of that ip and stays open', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [found('10.0.0.2', 5555), found('10.0.0.2', 41000), found('10.0.0.3')], mdnsError: null });
    x.model.setDraft('10.0.0.2:41000', '  Tab  ');
    void x.model.join(x.s().found[1]);
    expect(x.s().joiningId).toBe('10.0.0.2:41000');
    await x.answer('join_wireless', { deviceId: 'd1', alias: 'Tab', connectionId: '10.0.0.2:41000' });
    expect(x.calls.at(-1)?.args).toEqual({ request: { ip: '10.0.0.2', port: 41000, alias: 'Tab' } });
    expect(x.refreshes()).toBe(1);
    expect(x.s().found.map((d) => d.registered)).toEqual([true, true, false]);
    expect(x.s()).toMatchObject({ joinedAlias: 'Tab', joiningId: null, open: true });
    expect(x.closes()).toBe(0);
    // Without a draft the alias is left out.
    void x.model.join(x.s().found[2]);
    await x.answer('join_wireless', { deviceId: 'd2', alias: 'Pixel 8', connectionId: '10.0.0.3:5555' });
    expect(x.calls.at(-1)?.args).toEqual({ request: { ip: '10.0.0.3', port: 5555 } });
  });

  it('shows a failed join, or a failed status refresh after it, under that item', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    await x.answer('scan_wireless', { devices: [found('10.0.0.2'), found('10.0.0.3')], mdnsError: null });
    void x.model.join(x.s().found[0]);
    await x.answer('join_wireless', { code: 'wireless.connectFailed' }, true);
    expect(x.s()).toMatchObject({ joinFailedId: '10.0.0.2:5555', joinError: { code: 'wireless.connectFailed' }, joinedAlias: null });
    x.failRefresh('probe failed');
    void x.model.join(x.s().found[1]);
    expect(x.s().joinFailedId).toBeNull();
    await x.answer('join_wireless', { deviceId: 'd', alias: 'A', connectionId: '10.0.0.3:5555' });
    expect(x.s()).toMatchObject({ joinFailedId: '10.0.0.3:5555', joinError: 'probe failed' });
  });
});

describe('add device: at most one discovery request, across tab switches and closes', () => {
  it('switching from a running scan to pairing cancels it, waits, then detects once the scan ended', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    x.model.setMethod('pair');
    expect(x.cmds()).toEqual(['scan_wireless', 'cancel_wireless_scan']);
    expect(pairLine(en, x.s()).text).toBe('Waiting for the previous discovery request to finish…');
    // The cancelled scan's reply is dropped; detection starts only now.
    await x.answer('scan_wireless', { devices: [found('10.0.0.2')], mdnsError: null });
    expect(x.s().found).toEqual([]);
    expect(x.s().scanState).toBe('idle');
    expect(x.cmds()).toEqual(['scan_wireless', 'cancel_wireless_scan', 'scan_pairing_targets']);
    expect(pairLine(en, x.s())).toEqual({ text: 'Looking for a device waiting to pair…', spinner: true });
  });

  it('closing during a scan cancels it and discards its reply', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    x.model.close();
    expect(x.cmds()).toEqual(['scan_wireless', 'cancel_wireless_scan']);
    expect(x.closes()).toBe(1);
    await x.answer('scan_wireless', { devices: [found('10.0.0.2')], mdnsError: null });
    expect(x.s().found).toEqual([]);
  });

  it('a request still running from an earlier opening blocks new ones until it ends', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    x.model.close();
    x.model.open();
    x.model.setMethod('discover');
    expect(scanLine(en, x.s()).text).toBe('Waiting for the previous discovery request to finish…');
    void x.model.scan();
    expect(x.cmds().filter((c) => c === 'scan_wireless')).toHaveLength(1);
    await x.answer('scan_wireless', { devices: [found('10.0.0.2')], mdnsError: null });
    expect(x.s()).toMatchObject({ found: [], scanState: 'idle', running: null, cancelling: false });
    void x.model.scan();
    expect(x.cmds().filter((c) => c === 'scan_wireless')).toHaveLength(2);
  });

  it('switching away from pairing while detecting drops the pending re-detection and settles the tab', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('pair');
    x.model.setMethod('discover');
    x.model.setMethod('pair');
    // Back to pairing while the first detection still runs: one re-detection waits for it.
    expect(x.s().pendingRedetect).toBe(true);
    x.model.setMethod('usb');
    expect(x.s().pendingRedetect).toBe(false);
    await x.answer('scan_pairing_targets', [target('10.0.0.2', 37000)]);
    expect(x.s()).toMatchObject({ detectState: 'idle', targets: [], pairAddress: '' });
    expect(x.cmds()).toEqual(['scan_pairing_targets', 'cancel_wireless_scan']);
  });

  it('the cancel button cancels once; the operation still ends through its reply', async () => {
    const x = setup();
    x.model.open();
    x.model.setMethod('discover');
    void x.model.scan();
    x.model.cancelRunning();
    x.model.cancelRunning();
    expect(x.cmds()).toEqual(['scan_wireless', 'cancel_wireless_scan']);
    expect(scanLine(en, x.s()).text).toBe('Waiting for the previous discovery request to finish…');
    await x.answer('scan_wireless', { code: 'wireless.cancelled' }, true);
    expect(x.s()).toMatchObject({ running: null, cancelling: false, scanState: 'error' });
  });

  it('refuses to switch methods or close while saving', async () => {
    const x = setup();
    let release!: () => void;
    const model = createAddDevice({
      invoke: <T>() => Promise.resolve(null as T),
      addDevice: () => new Promise<void>((r) => (release = r)),
      refreshDeviceStatus: async () => {},
      deviceCount: () => 0,
      t: en,
      onclose: () => {},
    });
    model.open();
    void model.save();
    model.setMethod('pair');
    model.close();
    expect(get(model.state)).toMatchObject({ method: 'usb', open: true, saving: true });
    release();
    await flush();
    expect(get(model.state).open).toBe(false);
    expect(x.calls).toEqual([]);
  });
});

describe('add device: pairing', () => {
  async function inPair() {
    const x = setup();
    x.model.open();
    x.model.setMethod('pair');
    return x;
  }

  it('fills an empty address from a single target, and clears it again when a later look finds none', async () => {
    const x = await inPair();
    await x.answer('scan_pairing_targets', [target('10.0.0.2', 37123)]);
    expect(x.s()).toMatchObject({ detectState: 'ready', pairAddress: '10.0.0.2:37123', autoFilled: true });
    expect(pairLine(en, x.s()).text).toBe('Pairing device found. Enter the pairing code.');
    expect(showTargets(x.s())).toBe(false);
    void x.model.detect();
    await x.answer('scan_pairing_targets', []);
    expect(x.s()).toMatchObject({ detectState: 'none', pairAddress: '', autoFilled: false });
  });

  it('keeps an address the user typed, also while a detection runs', async () => {
    const x = await inPair();
    x.model.editAddress('10.0.0.5:40000');
    await x.answer('scan_pairing_targets', [target('10.0.0.2', 37123)]);
    expect(x.s().pairAddress).toBe('10.0.0.5:40000');
    // One target that is not the address: the list is offered.
    expect(showTargets(x.s())).toBe(true);

    const y = await inPair();
    await y.answer('scan_pairing_targets', [target('10.0.0.2', 37123)]);
    void y.model.detect();
    y.model.editAddress('10.0.0.2:37123 ');
    await y.answer('scan_pairing_targets', []);
    expect(y.s().pairAddress).toBe('10.0.0.2:37123 ');
  });

  it('clears an auto-filled address when several targets appear and lists them', async () => {
    const x = await inPair();
    await x.answer('scan_pairing_targets', [target('10.0.0.2', 37123)]);
    void x.model.detect();
    await x.answer('scan_pairing_targets', [target('10.0.0.2', 37123), target('10.0.0.3', 38000)]);
    expect(x.s()).toMatchObject({ pairAddress: '', autoFilled: false });
    expect(showTargets(x.s())).toBe(true);
    expect(pairLine(en, x.s()).text).toBe('2 devices are waiting to pair; pick one:');
    x.model.editAddress('10.0.0.3:38000');
    expect(x.s().autoFilled).toBe(false);
  });

  it('shows a failed detection as its text', async () => {
    const x = await inPair();
    await x.answer('scan_pairing_targets', { code: 'wireless.mdnsFailed' }, true);
    expect(x.s().detectState).toBe('error');
    expect(pairLine(en, x.s()).text).toBe('Network discovery is unavailable');
  });

  it('enables pairing only for six digits and an address, with nothing running', async () => {
    const x = await inPair();
    const ready = (code: string) => {
      x.model.setField('code', code);
      return canPair(x.s());
    };
    x.model.editAddress('10.0.0.2:37123');
    // The detection still runs.
    expect(ready('123456')).toBe(false);
    await x.answer('scan_pairing_targets', []);
    expect(ready('12345')).toBe(false);
    expect(ready('12a456')).toBe(false);
    expect(ready('1234567')).toBe(true);
    expect(x.s().code).toBe('123456');
    x.model.editAddress(' ');
    expect(canPair(x.s())).toBe(false);
  });

  it('pairs with the trimmed values and closes; a failure stays under the code', async () => {
    const x = await inPair();
    await x.answer('scan_pairing_targets', []);
    x.model.editAddress(' 10.0.0.2:37123 ');
    x.model.setField('code', '123456');
    void x.model.pair();
    await x.answer('pair_wireless', { code: 'wireless.pairFailed', detail: 'wrong code' }, true);
    expect(x.s()).toMatchObject({ open: true, pairing: false, pairError: { code: 'wireless.pairFailed', detail: 'wrong code' } });
    x.model.setField('alias', ' Pixel ');
    void x.model.pair();
    expect(x.s().pairError).toBeNull();
    await x.answer('pair_wireless', { deviceId: 'd', alias: 'Pixel', connectionId: '10.0.0.2:41000' });
    const sent = x.calls.filter((c) => c.cmd === 'pair_wireless').map((c) => c.args);
    expect(sent).toEqual([
      { request: { address: '10.0.0.2:37123', code: '123456' } },
      { request: { address: '10.0.0.2:37123', code: '123456', alias: 'Pixel' } },
    ]);
    expect(x.refreshes()).toBe(1);
    expect(x.closes()).toBe(1);
  });

  it('keeps the dialog open when the status refresh after pairing fails', async () => {
    const x = await inPair();
    await x.answer('scan_pairing_targets', []);
    x.model.editAddress('10.0.0.2:37123');
    x.model.setField('code', '123456');
    x.failRefresh({ code: 'device.statusProbeFailed' });
    void x.model.pair();
    await x.answer('pair_wireless', { deviceId: 'd', alias: 'P', connectionId: 'x' });
    expect(x.s()).toMatchObject({ open: true, pairError: { code: 'device.statusProbeFailed' } });
    expect(x.closes()).toBe(0);
  });
});

// The status lines read the bookkeeping in this order.
describe('status lines', () => {
  const base = () => {
    const x = setup();
    x.model.open();
    return x.s();
  };
  const cases: [string, Partial<AddState>, string, string][] = [
    ['a cancellation waits', { cancelling: true, running: 'scan' }, 'Waiting for the previous discovery request to finish…', 'Waiting for the previous discovery request to finish…'],
    ['a detection waits on the scan side', { running: 'detect', detectState: 'detecting' }, 'Waiting for the previous discovery request to finish…', 'Looking for a device waiting to pair…'],
    ['a pending re-detection waits', { pendingRedetect: true }, 'Not scanned yet.', 'Waiting for the previous discovery request to finish…'],
    ['a sweep waits on the pairing side', { running: 'sweep', scanState: 'done', found: [found('1.2.3.4')] }, '1 device(s) found', 'Waiting for the previous discovery request to finish…'],
  ];
  it.each(cases)('%s', (_n, p, scan, pair) => {
    const s = { ...base(), ...p };
    expect(scanLine(en, s).text).toBe(scan);
    expect(pairLine(en, s).text).toBe(pair);
  });
});
