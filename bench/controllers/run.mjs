// Memory of controller windows: the program's processes (the fake scrcpy and adb excluded) at
// idle with the main window alone, then with 1, 4 and 8 mirroring sessions whose controller
// windows autoShow opened; reported as the total and as the cost of one controller window.
//
//   node bench/controllers/run.mjs [build folder] [runs]
//
// Runs under its own Xvfb with the fake tools and the fake adb server; needs tests/e2e's node
// modules (npm ci in tests/e2e). Everything it opens is on loopback.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { memory } from '../lib/memory.mjs';

// The harness reads the build folder when it loads.
process.env.PW_BUILD_DIR = path.resolve(process.argv[2] || process.env.PW_BUILD_DIR || 'build');
const { App, Display, freshHome, freshTempDir, installFakeTools, shutdown, sleep, waitFor } = await import('../../tests/e2e/lib/harness.mjs');
const { FakeAdbServer } = await import('../../tests/e2e/lib/fake_adb.mjs');
const runs = Number(process.argv[3] || 3);
const IDLE_MS = 3000;
const COUNTS = [0, 1, 4, 8];

// A process started from the fake tools' folder (scrcpy, adb and their interpreter).
const isFakeTool = (toolDir) => (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(toolDir);
  } catch {
    return false;
  }
};

async function measure(display, count) {
  const adb = await FakeAdbServer.start();
  const home = await freshHome();
  const toolDir = path.join(fs.realpathSync(freshTempDir('pw-bench-tools-')), 'scrcpy');
  await installFakeTools(toolDir, { scrcpy: [{ args_prefix: ['-s'], sleep: 600 }] });
  const devices = Array.from({ length: count }, (_, i) => ({
    id: `dev-${i}`, alias: `Phone ${i}`, kind: 'usb', serial: `BENCH${i}`, ip: '', port: 0,
  }));
  await fsp.mkdir(home.folder, { recursive: true });
  await fsp.writeFile(path.join(home.folder, 'config.json'),
    JSON.stringify({ devices, scrcpyDir: toolDir, controller: { autoShow: true } }));
  const app = await App.launch(display, home, { extraEnv: { ADB_SERVER_SOCKET: adb.socketSpec } });
  try {
    const main = await app.page('index.html');
    adb.setDevices(devices.map((d) => [d.serial, 'device']));
    for (const d of devices) {
      await waitFor(async () => (await app.invoke(main, 'connect_device', { request: { deviceId: d.id, args: [] } })).ok,
        { what: `a session of ${d.id}`, timeoutMs: 30000, intervalMs: 200 });
    }
    // Every controller page drew its buttons (and so reported its paint).
    await waitFor(async () => {
      const pages = app.pages().filter((p) => p.url().endsWith('/controller.html'));
      if (pages.length !== count) return false;
      const drawn = await Promise.all(pages.map((p) => p.evaluate(() => document.querySelectorAll('button').length > 0)));
      return drawn.every(Boolean);
    }, { what: `${count} drawn controller pages`, timeoutMs: 60000 });
    await app.disconnect();
    await sleep(IDLE_MS);
    return memory(app.proc.pid, isFakeTool(toolDir));
  } finally {
    await app.stop().catch(() => {});
    await adb.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1).padStart(8);

const display = await Display.start();
try {
  console.log(`controller window memory: ${runs} runs each, after ${IDLE_MS} ms idle (median)`);
  console.log('windows   PSS total   RSS total   processes   PSS per window');
  let base = null;
  for (const count of COUNTS) {
    const results = [];
    for (let i = 0; i < runs; i += 1) results.push(await measure(display, count));
    const pss = median(results.map((r) => r.pss));
    const rss = median(results.map((r) => r.rss));
    const procs = median(results.map((r) => r.processes));
    if (count === 0) base = pss;
    const per = count === 0 ? '       -' : `${mib((pss - base) / count)} MiB`;
    console.log(`${String(count).padStart(7)} ${mib(pss)} MiB ${mib(rss)} MiB ${String(procs).padStart(11)}   ${per}`);
  }
} finally {
  await shutdown();
}
