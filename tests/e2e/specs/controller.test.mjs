// A session's controller window in the real program: with autoShow on, connecting shows the
// window (once its page has painted), sized for the enabled buttons; a key button writes its
// key event into the device's persistent adb shell; the screenshot button saves the fake
// device's PNG under ~/Pictures/Panelwright; disconnecting closes the window and ends the shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { Display, distFiles, fakeRuns, freshTempDir, procInfo, shutdown, waitFor, windowInfo } from '../lib/harness.mjs';
import { DEVICE, SERIAL, startSessionRig } from '../lib/session_rig.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/controller.html');

// A small but real PNG: the signature, then an IHDR chunk.
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489', 'hex');

function scenarioIn(dir) {
  const png = path.join(dir, 'shot.png');
  fs.writeFileSync(png, PNG);
  const keys = path.join(dir, 'keys.log');
  return {
    keys,
    scenario: {
      scrcpy: [{ args_prefix: ['-s'], sleep: 60 }],
      adb: [
        { args: ['-s', SERIAL, 'shell'], stdin_log: keys },
        { args: ['-s', SERIAL, 'exec-out', 'screencap', '-p'], stdout_file: png },
      ],
    },
  };
}

// The program's mapped X windows of exactly this size.
async function mappedWindowsOfSize(pid, width, height) {
  let ids = [];
  try {
    ids = (await display.x('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '.*'])).split('\n').filter(Boolean);
  } catch {}
  const out = [];
  for (const id of ids) {
    const info = await windowInfo(display, id).catch(() => null);
    if (info?.mapped && info.width === width && info.height === height) out.push(id);
  }
  return out;
}

const shellRuns = async (dir) => (await fakeRuns(dir)).filter((r) => r.tool === 'adb' && r.argv.join(' ') === `-s ${SERIAL} shell`);

test('a controller opens with its session, sends keys and screenshots, and closes with the session', {
  skip: !hasFrontEnd && 'no front-end build',
}, async () => {
  const { keys, scenario } = scenarioIn(freshTempDir('pw-e2e-ctl-'));
  const rig = await startSessionRig(display, { scenario, config: { controller: { autoShow: true } } });
  const { app, invoke } = rig;
  try {
    await rig.statusEvent('idle');
    const connect = await invoke('connect_device', { request: { deviceId: DEVICE.id, args: [] } });
    assert.equal(connect.ok, true, `connect_device failed: ${JSON.stringify(connect.value)}`);
    const [session] = connect.value.sessions;
    await rig.scrcpyRun();

    // The window exists and, once its page has painted, is shown: the left dock with the eight
    // default buttons at scale 1 is 57 × 318. The device is listed as available and enabled.
    const page = await app.page('controller.html');
    const state = await invoke('controller_get_state', {});
    assert.deepEqual(state.value, { locked: false, devices: [{ deviceId: DEVICE.id, available: true, enabled: true }] });
    // (An X window of Qt's comes with children of the same size.)
    const controllerWindows = () => mappedWindowsOfSize(app.proc.pid, 57, 318);
    await waitFor(async () => (await controllerWindows()).length > 0, { what: 'a mapped 57 × 318 controller window' });
    const self = await invoke('controller_self_session', {}, page);
    assert.equal(self.value?.sessionId, session.id);

    // --- a key: "home" is key event 3, written into one persistent shell ---
    const home = await invoke('controller_key', { sessionId: session.id, buttonId: 'home' }, page);
    assert.equal(home.ok, true, `controller_key failed: ${JSON.stringify(home.value)}`);
    const back = await invoke('controller_key', { sessionId: session.id, buttonId: 'back' }, page);
    assert.equal(back.ok, true, `controller_key failed: ${JSON.stringify(back.value)}`);
    await waitFor(async () => {
      const lines = (await fsp.readFile(keys, 'utf8').catch(() => '')).split('\n').filter(Boolean);
      return lines.length >= 2 && assert.deepEqual(lines, ['input keyevent 3', 'input keyevent 4']) === undefined;
    }, { what: 'the key events in the fake shell' });
    const shells = await shellRuns(rig.toolDir);
    assert.equal(shells.length, 1, 'both keys went through one shell');
    const shell = { pid: shells[0].pid, seen: await procInfo(shells[0].pid) };
    assert.notEqual(shell.seen, null, 'the shell stays open between presses');

    // --- a screenshot: the device's bytes, under ~/Pictures/Panelwright ---
    const shot = await invoke('controller_screenshot', { sessionId: session.id }, page);
    assert.equal(shot.ok, true, `controller_screenshot failed: ${JSON.stringify(shot.value)}`);
    const folder = path.join(rig.home.home, 'Pictures', 'Panelwright');
    assert.equal(path.dirname(shot.value.path), folder);
    assert.match(path.basename(shot.value.path), /^\d{14}(-\d+)?\.png$/);
    assert.deepEqual(await fsp.readFile(shot.value.path), PNG);
    assert.deepEqual((await fsp.readdir(folder)).filter((n) => n.endsWith('.tmp')), [], 'no temporary file is left');

    // --- disconnect: the window closes and the shell ends ---
    const disconnect = await invoke('disconnect_device', { deviceId: DEVICE.id });
    assert.equal(disconnect.ok, true, `disconnect_device failed: ${JSON.stringify(disconnect.value)}`);
    await waitFor(async () => (await controllerWindows()).length === 0, { what: 'the controller window to close' });
    await waitFor(() => !app.pages().some((p) => p.url().endsWith('/controller.html')),
      { what: 'the controller page to go' });
    await waitFor(async () => {
      const info = await procInfo(shell.pid);
      return info === null || info.startTime !== shell.seen.startTime;
    }, { what: `the adb shell (pid ${shell.pid}) to end and be reaped`, timeoutMs: 10000 });
  } finally {
    await rig.close();
  }
});
