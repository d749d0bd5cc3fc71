import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Display, freePort, freshHome, programEnv, sleep } from '../../tests/e2e/lib/harness.mjs';
import { descendants } from '../lib/memory.mjs';
import { firstPaintAt } from '../lib/paint.mjs';
const display = await Display.start();
try {
  for (const [prog, match] of [['build-s/panelwright', (u) => u.endsWith('/index.html')], ['build-s/pw_floor', (u) => u.startsWith('data:')]]) {
    const home = await freshHome();
    const port = await freePort();
    const proc = spawn(path.resolve(prog), [], { env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }), stdio: 'ignore' });
    await firstPaintAt(port, match, { timeoutMs: 60000 });
    await sleep(3000);
    for (const p of descendants(proc.pid)) {
      const t = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const g = (k) => Number(t.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))?.[1] || 0);
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').filter((a) => a.startsWith('--type') || !a.startsWith('--')).join(' ').slice(0, 90);
      console.log(`${prog} ${p} pss=${(g('Pss') / 1024).toFixed(1)} anon=${(g('Pss_Anon') / 1024).toFixed(1)} file=${(g('Pss_File') / 1024).toFixed(1)} rss=${(g('Rss') / 1024).toFixed(1)} ${cmd}`);
    }
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
  }
} finally {
  await display.stop();
}
