// Devices page benchmark: the main window's first paint (from process start, fresh home), and
// with 200 saved devices the Devices page's time to interactive and the time from a status
// push to the card showing it; beside pw_floor's first paint (a bare Qt WebEngine window
// showing one static page). Medians over the runs.
//
//   node bench/devices/run.mjs [build folder] [runs]
//
// Time to interactive: after a reload of the main page, from its navigation start until all
// 200 cards are drawn with a known status and the page has answered a task queued after the
// next frame. Status push: the fake adb server drops one device from its list (then brings it
// back); from the moment the page receives "device-status" until that card's status text
// changed, and until the frame after it; also from the adb change itself (wall clock, the
// program's status thread included).
//
// Runs under its own Xvfb with the fake adb server; needs tests/e2e's node modules (npm ci in
// tests/e2e). Everything it opens is on loopback.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { spawn } from 'node:child_process';

// The harness reads the build folder when it loads.
process.env.PW_BUILD_DIR = path.resolve(process.argv[2] || process.env.PW_BUILD_DIR || 'build');
const buildDir = process.env.PW_BUILD_DIR;
const { App, Display, freePort, freshHome, programEnv, shutdown, waitFor } = await import('../../tests/e2e/lib/harness.mjs');
const { FakeAdbServer } = await import('../../tests/e2e/lib/fake_adb.mjs');
const { firstPaintAt } = await import('../lib/paint.mjs');

const runs = Number(process.argv[3] || 5);
const DEVICES = 200;
const PUSHES = 10;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(1).padStart(8)} ms`;

// First contentful paint of a fresh start, from process start (the startup benchmark's way).
async function firstPaint(display, program, pageMatch) {
  const home = await freshHome();
  const port = await freePort();
  const started = Date.now();
  const proc = spawn(program, [], { env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }), stdio: 'ignore' });
  try {
    const paintedAt = await firstPaintAt(port, pageMatch);
    return paintedAt - started;
  } finally {
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
  }
}

// Runs in the reloaded page before its scripts. The bridge is there from document creation;
// registering at the end of parsing (before the page's module runs) puts this listener ahead
// of the page's own, so the push is timed from its arrival.
function probe(total) {
  const w = window;
  w.__bench = { ready: null, interactive: null, pushes: [] };
  const cards = () => document.querySelectorAll('ul.devices > li[data-device-id]');
  const statusOf = (id) => document.querySelector(`ul.devices > li[data-device-id="${id}"] .meta .status`)?.textContent ?? null;
  const settled = () => {
    const list = cards();
    if (list.length !== total) return false;
    for (const li of list) if (li.querySelector('.meta .status')?.textContent === 'Checking…') return false;
    return true;
  };
  const observer = new MutationObserver(() => {
    if (w.__bench.ready === null && settled()) {
      w.__bench.ready = performance.now();
      requestAnimationFrame(() => setTimeout(() => (w.__bench.interactive = performance.now()), 0));
    }
    for (const p of w.__bench.pushes) {
      if (p.changed === null && statusOf(p.id) !== p.before) {
        p.changed = performance.now();
        p.changedWall = performance.timeOrigin + p.changed;
        requestAnimationFrame(() => (p.frame = performance.now()));
      }
    }
  });
  document.addEventListener('readystatechange', () => {
    if (document.readyState !== 'interactive') return;
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    w.__PANELWRIGHT_IPC__.listen('device-status', () => {
      const id = w.__bench.watch;
      if (!id) return;
      w.__bench.watch = null;
      w.__bench.pushes.push({ id, before: statusOf(id), at: performance.now(), changed: null, changedWall: null, frame: null });
    });
  });
}

async function withDevices(display) {
  const adb = await FakeAdbServer.start();
  const home = await freshHome();
  const devices = Array.from({ length: DEVICES }, (_, i) => ({
    id: `dev-${i}`,
    alias: `Phone ${i}`,
    kind: 'usb',
    serial: `BENCH${i}`,
    ip: '',
    port: 0,
    lastSessionStartedAt: Date.now() - i * 3_600_000,
  }));
  const listed = devices.map((d) => [d.serial, 'device']);
  adb.setDevices(listed);
  await fsp.mkdir(home.folder, { recursive: true });
  await fsp.writeFile(path.join(home.folder, 'config.json'), JSON.stringify({ devices, ui: { language: 'en' } }));
  const app = await App.launch(display, home, { extraEnv: { ADB_SERVER_SOCKET: adb.socketSpec } });
  try {
    const main = await app.page('index.html');
    await waitFor(() => adb.requests.includes('host:track-devices'), { what: 'the status thread to track devices' });
    await main.addInitScript(probe, DEVICES);
    await main.reload();
    await waitFor(() => main.evaluate(() => window.__bench?.interactive ?? null), { what: `${DEVICES} cards with their status`, timeoutMs: 60000 });
    const tti = await main.evaluate(() => window.__bench.interactive);

    const target = devices[DEVICES / 2];
    const pushes = [];
    for (let i = 0; i < PUSHES; i += 1) {
      await main.evaluate((id) => (window.__bench.watch = id), target.id);
      const changedAt = Date.now();
      adb.setDevices(i % 2 === 0 ? listed.filter(([s]) => s !== target.serial) : listed);
      const p = await waitFor(() => main.evaluate((n) => (window.__bench.pushes[n]?.frame ? window.__bench.pushes[n] : null), i), {
        what: 'the card to show the pushed status',
        timeoutMs: 20000,
      });
      pushes.push({ dom: p.changed - p.at, frame: p.frame - p.at, fromAdb: p.changedWall - changedAt });
    }
    return { tti, pushDom: median(pushes.map((p) => p.dom)), pushFrame: median(pushes.map((p) => p.frame)), fromAdb: median(pushes.map((p) => p.fromAdb)) };
  } finally {
    await app.stop().catch(() => {});
    await adb.stop();
  }
}

const display = await Display.start();
try {
  console.log(`devices page benchmark: ${runs} runs (median), ${DEVICES} saved devices, ${PUSHES} status pushes per run`);
  const program = path.join(buildDir, 'panelwright');
  const floor = path.join(buildDir, 'pw_floor');
  for (const [name, file] of [
    ['panelwright', program],
    ['pw_floor', floor],
  ]) {
    if (!fs.existsSync(file)) {
      console.log(`${name.padEnd(13)} missing: build the target first (${file})`);
      continue;
    }
    const paints = [];
    for (let i = 0; i < runs; i += 1) {
      paints.push(await firstPaint(display, file, name === 'pw_floor' ? (u) => u.startsWith('data:') : (u) => u.endsWith('/index.html')));
    }
    console.log(`${name.padEnd(13)} first paint                               ${ms(median(paints))}`);
  }
  if (fs.existsSync(program)) {
    const results = [];
    for (let i = 0; i < runs; i += 1) results.push(await withDevices(display));
    console.log(`panelwright   ${DEVICES} devices: time to interactive            ${ms(median(results.map((r) => r.tti)))}`);
    console.log(`panelwright   status push -> card text changed           ${ms(median(results.map((r) => r.pushDom)))}`);
    console.log(`panelwright   status push -> next frame                  ${ms(median(results.map((r) => r.pushFrame)))}`);
    console.log(`panelwright   adb list change -> card text changed       ${ms(median(results.map((r) => r.fromAdb)))}`);
  }
} finally {
  await shutdown();
}
