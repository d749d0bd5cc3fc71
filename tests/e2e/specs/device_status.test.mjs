// Device status as the main window sees it: the program tracks the adb server's device list
// and the page receives "device-status" with the saved device's status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { App, Display, distFiles, freshHome, shutdown, waitFor } from '../lib/harness.mjs';
import { FakeAdbServer } from '../lib/fake_adb.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

test('the main window receives device-status in which a saved device adb lists as ready is idle', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const adb = await FakeAdbServer.start();
  const home = await freshHome();
  await fsp.mkdir(home.folder, { recursive: true });
  const saved = { id: 'dev-1', alias: 'Bench phone', kind: 'usb', serial: 'R1', ip: '', port: 0 };
  await fsp.writeFile(path.join(home.folder, 'config.json'), JSON.stringify({ devices: [saved] }));
  let app;
  try {
    app = await App.launch(display, home, { extraEnv: { ADB_SERVER_SOCKET: adb.socketSpec } });
    const main = await app.page('index.html');
    await waitFor(() => adb.requests.includes('host:track-devices'), { what: 'the status thread to track devices' });
    // Listen from the page itself, then let adb report the device as ready.
    await main.evaluate(async () => {
      window.__seenStatus = [];
      await window.__PANELWRIGHT_IPC__.listen('device-status', (e) => window.__seenStatus.push(e.payload));
    });
    adb.setDevices([['R1', 'device']]);
    const payload = await waitFor(
      () => main.evaluate(() => window.__seenStatus.find((p) => p.statuses && p.statuses['dev-1'] === 'idle')),
      { what: 'a device-status event with the device idle' },
    );
    assert.deepEqual(Object.keys(payload), ['statuses', 'stale', 'probed', 'error', 'devices', 'deviceList', 'statusSequence']);
    assert.equal(payload.probed, true);
    assert.equal(payload.stale, false);
    assert.equal(payload.error, null);
    assert.equal(payload.devices[0].connectionId, 'R1');

    // The device leaves adb's list: the next event turns it offline, with a larger sequence.
    adb.setDevices([]);
    const offline = await waitFor(
      () => main.evaluate(() => window.__seenStatus.find((p) => p.statuses && p.statuses['dev-1'] === 'offline')),
      { what: 'a device-status event with the device offline' },
    );
    assert.ok(offline.statusSequence > payload.statusSequence);
  } finally {
    await app?.stop();
    await adb.stop();
  }
});
