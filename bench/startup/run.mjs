// Startup benchmark: time from process start to the first contentful paint of the main window,
// and the memory of all the program's processes at idle, beside the same two figures for
// pw_floor (a bare Qt WebEngine window showing one static page).
//
//   node bench/startup/run.mjs [build folder] [runs]
//
// Runs under its own Xvfb; needs tests/e2e's node modules (npm ci in tests/e2e). The DevTools
// port it opens is on loopback.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Display, freePort, freshHome, programEnv, sleep } from '../../tests/e2e/lib/harness.mjs';
import { memory } from '../lib/memory.mjs';
import { firstPaintAt } from '../lib/paint.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.PW_BUILD_DIR || 'build');
const runs = Number(process.argv[3] || 3);
const IDLE_MS = 3000;

async function measure(display, program, pageSuffix) {
  const home = await freshHome();
  const port = await freePort();
  const started = Date.now();
  const proc = spawn(program, [], {
    env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }),
    stdio: 'ignore',
  });
  try {
    const paintedAt = await firstPaintAt(port, pageSuffix);
    await sleep(IDLE_MS);
    return { firstPaintMs: paintedAt - started, ...memory(proc.pid) };
  } finally {
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    fs.rmSync(home.home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const display = await Display.start();
try {
  const targets = [
    ['panelwright', path.join(buildDir, 'panelwright'), (u) => u.endsWith('/index.html')],
    ['pw_floor', path.join(buildDir, 'pw_floor'), (u) => u.startsWith('data:')],
  ];
  console.log(`startup benchmark: ${runs} runs each, memory after ${IDLE_MS} ms idle (median)`);
  console.log('program       first paint   PSS total   RSS total   processes');
  for (const [name, program, match] of targets) {
    if (!fs.existsSync(program)) {
      console.log(`${name.padEnd(13)} missing: build the target first (${program})`);
      continue;
    }
    const results = [];
    for (let i = 0; i < runs; i += 1) results.push(await measure(display, program, match));
    const ms = median(results.map((r) => r.firstPaintMs));
    const pss = median(results.map((r) => r.pss));
    const rss = median(results.map((r) => r.rss));
    const procs = median(results.map((r) => r.processes));
    console.log(
      `${name.padEnd(13)} ${String(Math.round(ms)).padStart(8)} ms ${String((pss / 1024).toFixed(1)).padStart(8)} MiB ${String((rss / 1024).toFixed(1)).padStart(8)} MiB ${String(procs).padStart(8)}`,
    );
  }
} finally {
  display.stop();
}
