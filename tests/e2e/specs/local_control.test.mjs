// The local control service in the real program, driven as a user and a client program drive it:
// the switch on the Settings page starts it and the page shows its address; a client finds it
// through the discovery file in the data folder, reads the device state, connects the device and
// disconnects it with the `curl` program and the token of the file, and the fake scrcpy runs with
// the arguments the launch bar composes for the same saved parameters; switching the service off and
// on again revokes the token and issues a new one on the same port, and switching it off removes
// the discovery file and closes the port.
//
// Every request goes to 127.0.0.1 (curl is told to use no proxy), the device is a fake adb
// server's, and the scrcpy is the repository's fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { Display, dismissEnvironmentGuide, distFiles, procInfo, readConfig, shutdown, waitFor } from '../lib/harness.mjs';
import { DEVICE, SERIAL, sameProcess, sessionRuns, startSessionRig } from '../lib/session_rig.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

const SCENARIO = { scrcpy: [{ args_prefix: ['-s'], stdout: 'INFO: fake scrcpy for a local client\n', sleep: 60 }] };
// A global size limit and frame rate, and the device's own size limit, which wins over the
// global one: the arguments then show that the connect read both levels of the saved parameters.
const CONFIG = {
  ui: { language: 'en' },
  defaults: { video: { maxSize: 1024, maxFps: 30 } },
  overrides: { [DEVICE.id]: { enabled: true, values: { video: { maxSize: 800 } } } },
};

const DISCOVERY_KEYS = ['version', 'service', 'baseUrl', 'token', 'issuedAt'];
const STATE_KEYS = ['protocolVersion', 'statusSequence', 'probed', 'stale', 'error', 'devices'];
const UNAUTHORIZED = { code: 'unauthorized', message: '访问凭据无效或已撤销。', retryable: false };

// --- the client side: curl against the service ---

// One request with the curl program; resolves { exit, status, headers, body, json } (`headers`
// with lower-case names). A failed transfer resolves with curl's exit code and no answer.
function curl(url, { method = 'GET', token } = {}) {
  const args = ['--silent', '--show-error', '--include', '--noproxy', '*', '--max-time', '20', '--request', method];
  if (token !== undefined) args.push('--header', `Authorization: Bearer ${token}`);
  args.push(url);
  return new Promise((resolve) => {
    execFile('curl', args, { timeout: 30000 }, (error, stdout, stderr) => {
      if (error) {
        resolve({ exit: typeof error.code === 'number' ? error.code : null, stderr, status: null });
        return;
      }
      const split = stdout.indexOf('\r\n\r\n');
      const head = stdout.slice(0, split).split('\r\n');
      const body = stdout.slice(split + 4);
      const headers = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ exit: 0, status: Number(head[0].split(' ')[1]), headers, body, json: body ? JSON.parse(body) : null });
    });
  });
}

// The answer must be a JSON record with this status; returns the record.
function answered(res, status, what) {
  assert.equal(res.exit, 0, `curl failed for ${what}: ${res.stderr}`);
  assert.equal(res.status, status, `${what} answered ${res.status}: ${res.body}`);
  assert.equal(res.headers['content-type'], 'application/json', `${what}: content type`);
  return res.json;
}

// --- the data folder ---

const discoveryPath = (home) => path.join(home.folder, 'orvo-local.json');
const credentialPath = (home) => path.join(home.folder, 'external-control.json');

const exists = (file) => fsp.stat(file).then(() => true, (e) => {
  if (e.code === 'ENOENT') return false;
  throw e;
});

// The discovery file once it names `baseUrl` and a token other than `notToken`, checked the way
// a client relies on it: owner-only, the record's keys, a 43-character base64url token whose
// SHA-256 is what the owner-only credential file beside it holds.
async function readDiscovery(home, baseUrl, notToken) {
  const record = await waitFor(async () => {
    let text;
    try {
      text = await fsp.readFile(discoveryPath(home), 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
    const r = JSON.parse(text);
    return r.baseUrl === baseUrl && r.token !== notToken && r;
  }, { what: `the discovery file naming ${baseUrl}` });
  assert.equal((await fsp.stat(discoveryPath(home))).mode & 0o777, 0o600, 'the discovery file is the owner\'s only');
  assert.deepEqual(Object.keys(record), DISCOVERY_KEYS);
  assert.equal(record.version, 1);
  assert.equal(record.service, 'panelwright-orvo');
  assert.match(record.token, /^[A-Za-z0-9_-]{43}$/);
  assert.ok(Number.isInteger(record.issuedAt) && record.issuedAt > 0, `issuedAt ${record.issuedAt}`);

  assert.equal((await fsp.stat(credentialPath(home))).mode & 0o777, 0o600, 'the credential file is the owner\'s only');
  const credential = JSON.parse(await fsp.readFile(credentialPath(home), 'utf8'));
  assert.equal(credential.token_hash, crypto.createHash('sha256').update(record.token, 'ascii').digest('hex'));
  assert.ok(!JSON.stringify(credential).includes(record.token), 'the credential file holds no token');
  return record;
}

// --- the pages ---

async function openPage(main, key) {
  await main.click(`nav.sidebar [data-nav="${key}"]`);
  await waitFor(() => main.evaluate((k) => !document.querySelector(`section[data-page="${k}"]`).hidden, key), { what: `the ${key} page` });
}

const SWITCH = 'section[data-page="settings"] button[role="switch"][aria-label="Enable local service"]';
const ADDRESS = 'section[data-page="settings"] .service code.address';

// Clicks the switch and waits until it reads `on`; switched on, then until the page shows the
// running service's address, which is returned.
async function flipService(main, on) {
  await main.click(SWITCH);
  await waitFor(async () => (await main.getAttribute(SWITCH, 'aria-checked')) === String(on), { what: `the switch ${on ? 'on' : 'off'}` });
  if (!on) return null;
  return await waitFor(() => main.evaluate((sel) => document.querySelector(sel)?.textContent.trim() || null, ADDRESS), { what: 'the address of the running service on the page' });
}

// The device selected on its card (from the keyboard), and the command the launch bar composes
// for it: the serial and the arguments (the bold parts).
async function composedCommand(main) {
  const card = `section[data-page="devices"] li[data-device-id="${DEVICE.id}"] .main`;
  if ((await main.getAttribute(card, 'aria-pressed')) !== 'true') {
    await main.focus(card);
    await main.keyboard.press('Enter');
  }
  return await waitFor(() => main.evaluate(() => {
    const el = document.querySelector('[data-testid="command-preview"]');
    const serial = el?.querySelector('.serial');
    return serial ? { serial: serial.textContent, args: [...el.querySelectorAll('b')].map((b) => b.textContent) } : null;
  }), { what: 'the launch bar\'s command for the device' });
}

test('a client program finds the service the Settings page started, reads the state, connects the device, and loses access when the service restarts', {
  skip: !hasFrontEnd && 'no front-end build',
  timeout: 180000,
}, async () => {
  const rig = await startSessionRig(display, { scenario: SCENARIO, config: CONFIG });
  const { home, main, toolDir } = rig;
  try {
    await main.evaluate(async () => {
      window.__seen.localControl = [];
      await window.__PANELWRIGHT_IPC__.listen('local-control-status', (e) => window.__seen.localControl.push(e.payload));
    });
    const idle = await rig.statusEvent('idle');
    await dismissEnvironmentGuide(main);

    // What the main window would run for the device, from the same saved parameters.
    const composed = await composedCommand(main);
    assert.equal(composed.serial, SERIAL);
    // The device's size limit replaces the global one; audio is off by default.
    assert.deepEqual(composed.args, ['-m 800', '--max-fps=30', '--no-audio']);

    // --- switched on from the Settings page ---
    await openPage(main, 'settings');
    assert.equal(await main.getAttribute(SWITCH, 'aria-checked'), 'false');
    assert.equal(await exists(discoveryPath(home)), false, 'no discovery file while the service is off');
    const address = await flipService(main, true);
    assert.match(address, /^127\.0\.0\.1:\d+$/);
    const baseUrl = `http://${address}`;
    const port = Number(address.split(':')[1]);
    const first = await readDiscovery(home, baseUrl);
    const status = await rig.invoke('get_local_control_status', {});
    assert.deepEqual(status.value, { status: 'running', baseUrl, apiDocsUrl: `${baseUrl}/api-docs` });
    await waitFor(() => readConfig(home).externalControl?.lastPort === port, { what: 'the port saved as the last one' });
    assert.equal(readConfig(home).externalControl.orvoEnabled, true);

    // --- the device state, as a client reads it ---
    const state = answered(await curl(`${baseUrl}/v1/state`, { token: first.token }), 200, 'GET /v1/state');
    assert.deepEqual(Object.keys(state), STATE_KEYS);
    assert.equal(state.protocolVersion, 1);
    assert.equal(state.probed, true);
    assert.equal(state.stale, false);
    assert.equal(state.error, null);
    assert.ok(state.statusSequence >= idle.statusSequence, `statusSequence ${state.statusSequence} is older than ${idle.statusSequence}`);
    assert.deepEqual(state.devices, [{ id: DEVICE.id, alias: DEVICE.alias, kind: 'usb', connectionId: SERIAL, status: 'idle' }]);

    // --- connect: scrcpy runs with the saved parameters' arguments ---
    const connected = answered(await curl(`${baseUrl}/v1/devices/${DEVICE.id}/connect`, { method: 'POST', token: first.token }), 200, 'POST connect');
    assert.deepEqual(connected, { deviceId: DEVICE.id, status: 'connected', changed: true, warning: null });
    const run = await rig.scrcpyRun();
    const [session] = (await rig.invoke('list_sessions', {})).value;
    assert.equal(session.pid, run.pid);
    // The program adds the window position only when it placed the window.
    const placed = session.arranged ? [`--window-x=${session.windowX}`, `--window-y=${session.windowY}`] : [];
    assert.deepEqual(run.argv, ['-s', SERIAL, ...composed.args, ...placed], 'scrcpy got what the launch bar composes');
    assert.equal(run.cwd, toolDir);
    // The windows heard of the session and of the device's new status.
    await rig.sessionEvent(session.id, true);
    await rig.statusEvent('connected', idle.statusSequence);
    const during = answered(await curl(`${baseUrl}/v1/state`, { token: first.token }), 200, 'GET /v1/state while connected');
    assert.deepEqual(during.devices.map((d) => [d.id, d.status]), [[DEVICE.id, 'connected']]);

    const disconnected = answered(await curl(`${baseUrl}/v1/devices/${DEVICE.id}/disconnect`, { method: 'POST', token: first.token }), 200, 'POST disconnect');
    assert.deepEqual(disconnected, { deviceId: DEVICE.id, status: 'idle', changed: true, warning: null });
    await waitFor(async () => !sameProcess(await procInfo(rig.started.pid), rig.started.seen), { what: 'the fake scrcpy to end' });
    assert.equal((await sessionRuns(toolDir)).length, 1, 'scrcpy was started once');

    // --- off and on again: the old token is revoked, a new one issued on the same port ---
    await flipService(main, false);
    // The status turns "disabled" before the server's shutdown removes the discovery file and
    // then revokes the credential: both are waited for.
    await waitFor(async () => !(await exists(discoveryPath(home))), { what: 'the discovery file to go' });
    await waitFor(async () => !(await exists(credentialPath(home))), { what: 'the credential to be revoked with its file' });
    const again = await flipService(main, true);
    assert.equal(again, address, 'the service comes back on its last port');
    const second = await readDiscovery(home, baseUrl, first.token);
    assert.notEqual(second.token, first.token);

    const refused = await curl(`${baseUrl}/v1/state`, { token: first.token });
    assert.deepEqual(answered(refused, 401, 'GET /v1/state with the old token'), UNAUTHORIZED);
    assert.equal(refused.headers['www-authenticate'], 'Bearer');
    const fresh = answered(await curl(`${baseUrl}/v1/state`, { token: second.token }), 200, 'GET /v1/state with the new token');
    assert.deepEqual(fresh.devices.map((d) => [d.id, d.status]), [[DEVICE.id, 'idle']]);

    // --- off: the file is gone and the port closed ---
    await flipService(main, false);
    // The status turns "disabled" before the server's shutdown removes the discovery file and
    // then revokes the credential: both are waited for.
    await waitFor(async () => !(await exists(discoveryPath(home))), { what: 'the discovery file to go' });
    await waitFor(async () => !(await exists(credentialPath(home))), { what: 'the credential to be revoked with its file' });
    const closed = await curl(`${baseUrl}/v1/state`, { token: second.token });
    assert.equal(closed.exit, 7, `the port still answers: ${closed.status} ${closed.body ?? closed.stderr}`);
    await waitFor(() => readConfig(home).externalControl?.orvoEnabled === false, { what: 'the switch saved off' });
    assert.equal(readConfig(home).externalControl.lastPort, port, 'the last port is kept while off');
    assert.deepEqual((await rig.invoke('get_local_control_status', {})).value, { status: 'disabled' });

    // The page heard every step of both runs (the start-up's "disabled" may come before the
    // listener did).
    const seen = await main.evaluate(() => window.__seen.localControl.map((s) => s.status));
    assert.deepEqual(seen.slice(seen.indexOf('starting')), ['starting', 'running', 'disabled', 'starting', 'running', 'disabled']);
  } finally {
    await rig.close();
  }
});
