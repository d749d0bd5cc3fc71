import path from 'node:path';
import { spawn } from 'node:child_process';
import { Display, freePort, freshHome, programEnv, sleep, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
const program = path.resolve(process.argv[2]);
const display = await Display.start();
const home = await freshHome();
const port = await freePort();
const proc = spawn(program, [], { env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }), stdio: 'ignore' });
try {
  const browser = await waitFor(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 2000 }), { timeoutMs: 60000, intervalMs: 50 });
  const page = await waitFor(() => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().endsWith('/index.html')), { timeoutMs: 60000 });
  await sleep(3000);
  const cdp = await page.context().newCDPSession(page);
  for (let round = 0; round < 3; round++) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await page.reload({ waitUntil: 'load' });
    const fcp = await waitFor(() => page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null));
    const res = await page.evaluate(() => performance.getEntriesByType('resource').map((r) => `${r.name.split('/').pop()} ${Math.round(r.startTime)}-${Math.round(r.responseEnd)}`));
    const { profile } = await cdp.send('Profiler.stop');
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    const dt = profile.timeDeltas;
    profile.samples.forEach((id, i) => {
      const n = byId.get(id);
      const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(k, (self.get(k) || 0) + (dt[i] || 0) / 1000);
    });
    const byFile = new Map();
    for (const [k, v] of self) { const f = k.split(' ').pop().split(':')[0]; byFile.set(f, (byFile.get(f) || 0) + v); }
    console.log(`round ${round}: fcp ${Math.round(fcp)} ms; resources: ${res.join(', ')}`);
    console.log('  by file:', [...byFile].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k || '(native)'}=${v.toFixed(0)}`).join(' '));
    console.log('  top:', [...self].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, v]) => `${k}=${v.toFixed(0)}`).join(' | '));
  }
  await browser.close();
} finally {
  proc.kill('SIGTERM');
  await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
  await display.stop();
}
