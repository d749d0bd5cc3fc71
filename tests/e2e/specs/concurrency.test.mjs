// Commands that wait do not hold up the others: with eight wireless scans waiting on the adb
// server, saving the configuration and changing the device list still answer at once. Ordering
// only: the scans cannot end before the test lets the adb server answer (or their own scan window
// runs out), so a command that answers first did not queue behind them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { App, Display, bounded, distFiles, freshHome, shutdown, waitFor } from '../lib/harness.mjs';
import { FakeAdbServer } from '../lib/fake_adb.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');
const SCANS = 8;

test('save_config and the device list answer while eight wireless scans wait on the adb server', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const adb = await FakeAdbServer.start();
  adb.holdMdns();
  const home = await freshHome();
  await fsp.mkdir(home.folder, { recursive: true });
  const devices = [
    { id: 'dev-1', alias: 'Bench phone', kind: 'usb', serial: 'R1', ip: '', port: 0 },
    { id: 'dev-2', alias: 'Shelf tablet', kind: 'usb', serial: 'R2', ip: '', port: 0 },
  ];
  await fsp.writeFile(path.join(home.folder, 'config.json'), JSON.stringify({ devices }));
  let app;
  try {
    app = await App.launch(display, home, { extraEnv: { ADB_SERVER_SOCKET: adb.socketSpec } });
    const main = await app.page('index.html');
    const config = await waitFor(async () => {
      const r = await app.invoke(main, 'get_config', {});
      return r.ok && r.value;
    }, { what: 'get_config' });
    assert.deepEqual(config.devices.map((d) => d.id), ['dev-1', 'dev-2']);

    // Eight scans in flight, each recorded in the page when it settles.
    await main.evaluate((n) => {
      window.__pwScans = { settled: 0, results: [] };
      window.__pwScans.all = Promise.all(Array.from({ length: n }, () =>
        window.__PANELWRIGHT_IPC__.invoke('scan_wireless', {}).then(
          (value) => ({ ok: true, value }),
          (value) => ({ ok: false, value }),
        ).then((r) => {
          window.__pwScans.settled += 1;
          window.__pwScans.results.push(r);
          return r;
        })));
    }, SCANS);
    // The scans have reached the adb server and wait there.
    await waitFor(() => adb.heldMdns >= 1, { what: 'a scan to wait on the adb server' });

    // Each answer notes how many scans had settled by then.
    const answers = await bounded(main.evaluate(async ({ config, order, alias }) => {
      const call = (cmd, args) => window.__PANELWRIGHT_IPC__.invoke(cmd, args).then(
        (value) => ({ ok: true, value, scansSettled: window.__pwScans.settled }),
        (value) => ({ ok: false, value, scansSettled: window.__pwScans.settled }),
      );
      return await Promise.all([
        call('save_config', { config }),
        call('reorder_devices', { orderedIds: order }),
        call('rename_device', { id: order[0], alias }),
      ]);
    }, { config, order: config.devices.map((d) => d.id), alias: config.devices[0].alias }), 60000,
    'save_config, reorder_devices and rename_device to answer');
    const heldThen = adb.heldMdns;
    const [save, reorder, rename] = answers;
    assert.equal(save.ok, true, `save_config failed: ${JSON.stringify(save.value)}`);
    assert.equal(reorder.ok, true, `reorder_devices failed: ${JSON.stringify(reorder.value)}`);
    assert.equal(rename.ok, true, `rename_device failed: ${JSON.stringify(rename.value)}`);
    assert.deepEqual(answers.map((a) => a.scansSettled), [0, 0, 0],
      `the commands answered only after scans had ended (scans settled at each answer; ${heldThen} mDNS queries held after them)`);

    // Let the adb server answer: every scan ends, with an empty, error-free result.
    adb.releaseMdns();
    const scans = await bounded(main.evaluate(() => window.__pwScans.all), 60000, 'the scans to end');
    assert.equal(scans.length, SCANS);
    for (const s of scans) assert.deepEqual(s, { ok: true, value: { devices: [], mdnsError: null } });
    const saved = JSON.parse(await fsp.readFile(path.join(home.folder, 'config.json'), 'utf8'));
    assert.deepEqual(saved.devices.map((d) => [d.id, d.alias]), devices.map((d) => [d.id, d.alias]));
  } finally {
    adb.releaseMdns();
    await app?.stop();
    await adb.stop();
  }
});
