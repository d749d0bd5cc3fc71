// A running program with one saved device that the fake adb server lists as ready, the fake
// tools as its scrcpy folder, and the main page listening to "device-status" and
// "session-changed": what the tests of mirroring sessions and their controllers stand on.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { App, bounded, fakeRuns, freshHome, freshTempDir, installFakeTools, procInfo, waitFor } from './harness.mjs';
import { FakeAdbServer } from './fake_adb.mjs';

export const SERIAL = 'E2E123';
export const DEVICE = { id: 'dev-e2e', alias: 'E2E phone', kind: 'usb', serial: SERIAL, ip: '', port: 0 };

// The runs of the fake scrcpy that started a session (not a "--version" query and the like).
export const sessionRuns = async (dir) => (await fakeRuns(dir)).filter((r) => r.tool === 'scrcpy' && r.argv[0] === '-s');

// The process is the one seen earlier (same pid, same start time) and not yet reaped.
export const sameProcess = (info, seen) => info !== null && info.startTime === seen.startTime;

// `scenario` scripts the fake tools; `config` is merged into the saved configuration.
// `close()` ends the program, the server and a fake scrcpy a failed test left running.
export async function startSessionRig(display, { scenario, config = {} }) {
  const rig = { adb: await FakeAdbServer.start(), started: null };
  rig.close = async () => {
    await rig.app?.stop();
    await rig.adb.stop();
    // End the fake scrcpy a failed test may have left sleeping, but only the very process seen.
    const s = rig.started;
    if (s?.seen && sameProcess(await procInfo(s.pid), s.seen)) {
      try {
        process.kill(s.pid, 'SIGKILL');
      } catch {}
    }
  };
  try {
    rig.home = await freshHome();
    // The scrcpy folder gets a parent of its own: the program tidies leftovers beside it.
    rig.toolDir = path.join(fs.realpathSync(freshTempDir('pw-e2e-tools-')), 'scrcpy');
    await installFakeTools(rig.toolDir, scenario);
    await fsp.mkdir(rig.home.folder, { recursive: true });
    await fsp.writeFile(path.join(rig.home.folder, 'config.json'),
      JSON.stringify({ devices: [DEVICE], scrcpyDir: rig.toolDir, ...config }));
    rig.app = await App.launch(display, rig.home, { extraEnv: { ADB_SERVER_SOCKET: rig.adb.socketSpec } });
    const main = await rig.app.page('index.html');
    rig.main = main;
    await waitFor(() => rig.adb.requests.includes('host:track-devices'), { what: 'the status thread to track devices' });
    await main.evaluate(async () => {
      window.__seen = { status: [], sessions: [] };
      await window.__PANELWRIGHT_IPC__.listen('device-status', (e) => window.__seen.status.push(e.payload));
      await window.__PANELWRIGHT_IPC__.listen('session-changed', (e) => window.__seen.sessions.push(e.payload));
    });
    rig.statusEvent = (word, after = -Infinity) => waitFor(
      () => main.evaluate(([id, w, a]) => window.__seen.status.find(
        (p) => p.statuses?.[id] === w && p.statusSequence > a), [DEVICE.id, word, after]),
      { what: `a device-status event with the device ${word}` },
    );
    rig.sessionEvent = (id, running) => waitFor(
      () => main.evaluate(([i, r]) => window.__seen.sessions.find(
        (list) => Array.isArray(list) && list.some((s) => s.id === i && s.running === r)), [id, running]),
      { what: `a session-changed event with the session ${running ? 'running' : 'ended'}` },
    );
    rig.invoke = (cmd, args, page = main) => bounded(rig.app.invoke(page, cmd, args), 30000, `${cmd} to answer`);
    // The fake scrcpy's logged run once there is one; noted for `close()`.
    rig.scrcpyRun = async () => {
      const [run] = await waitFor(async () => {
        const runs = await sessionRuns(rig.toolDir);
        return runs.length > 0 && runs;
      }, { what: 'the fake scrcpy to log its run' });
      rig.started = { pid: run.pid, seen: await procInfo(run.pid) };
      return run;
    };
    rig.adb.setDevices([[SERIAL, 'device']]);
    return rig;
  } catch (e) {
    await rig.close();
    throw e;
  }
}
