// Runs the real program under Xvfb (with openbox as the window manager) on a fresh data folder and
// connects to it over its DevTools port, which only these tests enable, on loopback.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const buildDir = path.resolve(process.env.PW_BUILD_DIR || path.join(repoRoot, 'build'));
export const programPath = path.join(buildDir, 'panelwright');
export const distDir = path.resolve(process.env.PW_DIST_DIR || path.join(repoRoot, 'frontend', 'dist'));

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a truthy value; the value is returned. Fails after `timeoutMs`.
export async function waitFor(fn, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// One X display with a window manager for the whole suite.
export class Display {
  static async start() {
    const d = new Display();
    d.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const num = await new Promise((resolve, reject) => {
      let text = '';
      d.xvfb.stdio[3].on('data', (b) => {
        text += b.toString();
        if (text.includes('\n')) resolve(text.trim());
      });
      d.xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    });
    d.name = `:${num}`;
    d.wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: d.name }, stdio: 'ignore' });
    await waitFor(async () => (await d.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'), {
      what: 'openbox',
    });
    return d;
  }

  async x(cmd, args) {
    const { stdout } = await run(cmd, args, { env: { ...process.env, DISPLAY: this.name } });
    return stdout;
  }

  stop() {
    this.wm?.kill('SIGTERM');
    this.xvfb?.kill('SIGTERM');
  }
}

// Homes made by this test process, removed when it ends (PW_E2E_KEEP=1 keeps them to look at).
const madeHomes = [];
process.on('exit', () => {
  if (process.env.PW_E2E_KEEP) return;
  for (const dir of madeHomes) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {}
  }
});

// A fresh home and data folder; kept across program runs of one test.
export async function freshHome() {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'pw-e2e-'));
  madeHomes.push(home);
  const data = path.join(home, 'data');
  await fsp.mkdir(data, { recursive: true });
  return { home, data, folder: path.join(data, 'Panelwright2') };
}

export function programEnv(display, home, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_RUNTIME_DIR: undefined,
    DISPLAY: display.name,
    LANG: 'C.UTF-8',
    QT_QUICK_BACKEND: 'software',
    QT_XCB_GL_INTEGRATION: 'none',
    // The fake adb server address keeps the program away from any real adb server.
    ADB_SERVER_SOCKET: 'tcp:127.0.0.1:1',
    ...extra,
  };
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  return env;
}

// One run of the program.
export class App {
  static async launch(display, home, { extraEnv = {}, args = [] } = {}) {
    const app = new App();
    app.display = display;
    app.home = home;
    app.port = await freePort();
    app.output = '';
    app.startedAt = Date.now();
    app.proc = spawn(programPath, args, {
      env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${app.port}`, ...extraEnv }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const grab = (b) => {
      app.output += b.toString();
    };
    app.proc.stdout.on('data', grab);
    app.proc.stderr.on('data', grab);
    app.exited = new Promise((resolve) => app.proc.on('exit', (code, signal) => resolve({ code, signal })));
    app.browser = await waitFor(
      async () => {
        if (app.proc.exitCode !== null) throw new Error(`program exited early:\n${app.output}`);
        return await chromium.connectOverCDP(`http://127.0.0.1:${app.port}`, { noDefaults: true, timeout: 2000 });
      },
      { what: 'the DevTools port', timeoutMs: 20000, intervalMs: 100 },
    );
    return app;
  }

  // Drops the DevTools connection and makes a fresh one (a crashed target confuses the client).
  async reconnect(connected = true) {
    await this.browser?.close().catch(() => {});
    this.browser = null;
    if (!connected) return;
    this.browser = await waitFor(
      () => chromium.connectOverCDP(`http://127.0.0.1:${this.port}`, { noDefaults: true, timeout: 2000 }),
      { what: 'the DevTools port', timeoutMs: 10000, intervalMs: 100 },
    );
  }

  pages() {
    if (!this.browser) return [];
    return this.browser.contexts().flatMap((c) => c.pages());
  }

  // The page whose URL ends with `file` (for example "index.html").
  async page(file) {
    return await waitFor(() => this.pages().find((p) => p.url().endsWith('/' + file)), { what: `page ${file}` });
  }

  // Calls the bridge from the given page; resolves { ok, value }.
  async invoke(page, cmd, args) {
    return await page.evaluate(
      ([c, a]) =>
        window.__PANELWRIGHT_IPC__.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (value) => ({ ok: false, value }),
        ),
      [cmd, args],
    );
  }

  async stop(signal = 'SIGTERM') {
    try {
      await this.browser?.close();
    } catch {}
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill(signal);
    const result = await Promise.race([this.exited, sleep(20000).then(() => null)]);
    if (!result) {
      this.proc.kill('SIGKILL');
      throw new Error('program did not exit within 20 s of ' + signal);
    }
    return result;
  }
}

// Runs a second launch to completion; resolves { code, signal, output, ms }.
export function launchOnce(display, home, args = []) {
  return new Promise((resolve) => {
    const started = Date.now();
    const p = spawn(programPath, args, { env: programEnv(display, home), stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    p.stdout.on('data', (b) => (output += b));
    p.stderr.on('data', (b) => (output += b));
    const timer = setTimeout(() => p.kill('SIGKILL'), 20000);
    p.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output, ms: Date.now() - started });
    });
  });
}

// --- windows on the X display ---

// The X window ids of the program's top-level windows titled `title`.
export async function windowIds(display, title = 'Panelwright') {
  try {
    return (await display.x('xdotool', ['search', '--name', `^${title}$`])).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function windowInfo(display, id) {
  const text = await display.x('xwininfo', ['-id', id]);
  const num = (re) => Number(text.match(re)?.[1]);
  return {
    mapped: /Map State:\s+IsViewable/.test(text),
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
  };
}

// The mapped window titled `title`, once there is one.
export async function waitMapped(display, title = 'Panelwright', timeoutMs = 15000) {
  return await waitFor(
    async () => {
      for (const id of await windowIds(display, title)) if ((await windowInfo(display, id)).mapped) return id;
      return null;
    },
    { what: `a mapped window "${title}"`, timeoutMs, intervalMs: 10 },
  );
}

// Captures a window with xwd and returns { width, height, distinctColors, share } where `share`
// is the fraction of pixels that differ from the most common colour.
export async function captureStats(display, id) {
  const { stdout } = await run('xwd', ['-silent', '-id', id], {
    env: { ...process.env, DISPLAY: display.name },
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  const b = stdout;
  const u32 = (o) => b.readUInt32BE(o);
  const headerSize = u32(0);
  const width = u32(16);
  const height = u32(20);
  const byteOrder = u32(28);
  const bitsPerPixel = u32(44);
  const bytesPerLine = u32(48);
  const ncolors = u32(76);
  if (bitsPerPixel !== 32) throw new Error(`unexpected xwd depth ${bitsPerPixel}`);
  const start = headerSize + ncolors * 12;
  const counts = new Map();
  for (let y = 0; y < height; y += 2) {
    for (let x = 0; x < width; x += 2) {
      const o = start + y * bytesPerLine + x * 4;
      const v = (byteOrder === 0 ? b.readUInt32LE(o) : b.readUInt32BE(o)) & 0xffffff;
      counts.set(v, (counts.get(v) || 0) + 1);
    }
  }
  let total = 0;
  let top = 0;
  for (const n of counts.values()) {
    total += n;
    top = Math.max(top, n);
  }
  return { width, height, distinctColors: counts.size, share: total ? 1 - top / total : 0 };
}

// --- the data folder ---

export async function logLines(home) {
  const dir = path.join(home.folder, 'logs');
  let names = [];
  try {
    names = (await fsp.readdir(dir)).filter((n) => n.endsWith('.log')).sort();
  } catch {
    return [];
  }
  const lines = [];
  for (const n of names) lines.push(...(await fsp.readFile(path.join(dir, n), 'utf8')).split('\n').filter(Boolean));
  return lines;
}

export function readConfig(home) {
  return JSON.parse(fs.readFileSync(path.join(home.folder, 'config.json'), 'utf8'));
}

export function distFiles() {
  if (!fs.existsSync(distDir)) return [];
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push('/' + path.relative(distDir, p).split(path.sep).join('/'));
    }
  };
  walk(distDir);
  return out.sort();
}
