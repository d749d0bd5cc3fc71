import path from 'node:path';
import { spawn } from 'node:child_process';
import { Display, freePort, freshHome, programEnv, sleep } from '../../tests/e2e/lib/harness.mjs';
import { firstPaintAt } from '../lib/paint.mjs';
const display = await Display.start();
try {
  for (const [prog, match, out] of [['build-s/panelwright', (u) => u.endsWith('/index.html'), '/tmp/h16s_trace_pw.json'], ['build-s/pw_floor', (u) => u.startsWith('data:'), '/tmp/h16s_trace_floor.json']]) {
    const home = await freshHome();
    const port = await freePort();
    const proc = spawn(path.resolve(prog), [], { env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_CHROMIUM_FLAGS: `--trace-startup=toplevel,blink,v8,loading,devtools.timeline,navigation --trace-startup-file=${out} --trace-startup-duration=4` }), stdio: 'ignore' });
    await firstPaintAt(port, match, { timeoutMs: 60000 });
    await sleep(7000);
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
  }
} finally {
  await display.stop();
}
