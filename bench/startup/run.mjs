// Startup benchmark: time from process start to the first contentful paint of the main window,
// and the memory of all the program's processes at idle, beside the same two figures for
// pw_floor (a bare Qt WebEngine window showing one static page).
//
//   node bench/startup/run.mjs [build folder] [runs]
//
// The two programs start in turn, one run of each per round, so that the load of a shared machine
// falls on both alike; the ratios of the medians are set against the budget (first paint within
// 1.2 times the floor's, memory within 1.3 times). The first paint is split at the page's
// navigation start: before it is the native start (Qt, the web profile, the window), after it the
// page (the renderer's start and the document's arrival, its scripts with their files up to
// DOMContentLoaded, then the layout up to the paint). The memory budget is checked on PSS, which
// other Qt WebEngine programs running at the same time lower for both (they take shares of the
// library pages): the USS ratio beside it is not moved by them; measure on a quiet machine.
//
// Runs under its own Xvfb; needs tests/e2e's node modules (npm ci in tests/e2e). The DevTools
// port it opens is on loopback.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Display, freePort, freshHome, programEnv, sleep } from '../../tests/e2e/lib/harness.mjs';
import { memory } from '../lib/memory.mjs';
import { firstPaint } from '../lib/paint.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.PW_BUILD_DIR || 'build');
const runs = Number(process.argv[3] || 5);
const IDLE_MS = 3000;
const BUDGET = { firstPaint: 1.2, memory: 1.3 };

async function measure(display, program, pageMatch) {
  const home = await freshHome();
  const port = await freePort();
  let output = '';
  const started = Date.now();
  const proc = spawn(program, [], {
    env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((r) => proc.on('exit', r));
  proc.stdout.on('data', (b) => (output += b));
  proc.stderr.on('data', (b) => (output += b));
  try {
    const paint = await firstPaint(port, pageMatch, { timeoutMs: 60000 });
    await sleep(IDLE_MS);
    return {
      firstPaintMs: paint.paintedAt - started,
      nativeMs: paint.navigationAt - started,
      pageMs: paint.paintedAt - paint.navigationAt,
      documentMs: paint.documentMs ?? NaN,
      scriptsMs: (paint.scriptsMs ?? NaN) - (paint.documentMs ?? NaN),
      layoutMs: paint.paintedAt - paint.navigationAt - (paint.scriptsMs ?? NaN),
      ...memory(proc.pid),
    };
  } catch (e) {
    throw new Error(`${path.basename(program)}: ${e.message}\n--- its output ---\n${output}`);
  } finally {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    await exited;
    fs.rmSync(home.home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${String(Math.round(x)).padStart(6)} ms`;
const mib = (kib) => `${String((kib / 1024).toFixed(1)).padStart(7)} MiB`;

const targets = [
  { name: 'panelwright', program: path.join(buildDir, 'panelwright'), match: (u) => u.endsWith('/index.html') },
  { name: 'pw_floor', program: path.join(buildDir, 'pw_floor'), match: (u) => u.startsWith('data:') },
];
for (const t of targets) {
  if (!fs.existsSync(t.program)) {
    console.error(`${t.name}: missing, build the target first (${t.program})`);
    process.exit(2);
  }
  t.results = [];
}

const display = await Display.start();
try {
  for (let i = 0; i < runs; i += 1)
    for (const t of targets) t.results.push(await measure(display, t.program, t.match));
} finally {
  await display.stop();
}

console.log(`startup benchmark: ${runs} rounds, the two programs in turn, memory after ${IDLE_MS} ms idle (medians)`);
console.log('program        first paint     native       page (document    scripts     layout)    PSS total    RSS total  processes');
for (const t of targets) {
  const m = (k) => median(t.results.map((r) => r[k]));
  t.median = { firstPaintMs: m('firstPaintMs'), pss: m('pss'), rss: m('rss'), uss: m('uss') };
  console.log(
    `${t.name.padEnd(13)} ${ms(t.median.firstPaintMs)} ${ms(m('nativeMs'))} ${ms(m('pageMs'))}  ${ms(m('documentMs'))} ${ms(m('scriptsMs'))} ${ms(m('layoutMs'))}  ${mib(t.median.pss)} ${mib(t.median.rss)} ${String(m('processes')).padStart(10)}`,
  );
}
const [pw, floor] = targets;
const ratio = (k) => pw.median[k] / floor.median[k];
const verdict = (r, budget) => `${r.toFixed(2)} (budget ${budget}: ${r <= budget ? 'within' : 'over'})`;
console.log(`first paint ratio  ${verdict(ratio('firstPaintMs'), BUDGET.firstPaint)}`);
console.log(`memory ratio (PSS) ${verdict(ratio('pss'), BUDGET.memory)}`);
console.log(`memory ratio (RSS) ${ratio('rss').toFixed(2)}`);
// Unlike PSS, not moved by other programs on the machine that map the same libraries.
console.log(`memory ratio (USS) ${ratio('uss').toFixed(2)} (${mib(pw.median.uss).trim()} / ${mib(floor.median.uss).trim()})`);
console.log('per run (first paint ms, PSS MiB):');
for (const t of targets)
  console.log(`  ${t.name.padEnd(12)} ${t.results.map((r) => `${Math.round(r.firstPaintMs)}/${(r.pss / 1024).toFixed(0)}`).join('  ')}`);
