// Runs the real program under Xvfb (with openbox as the window manager) on a fresh data folder and
// connects to it over its DevTools port, which only these tests enable, on loopback.
//
// Every wait here is bounded and every timer it arms is cleared once the wait is over, so a test
// file's process ends as soon as its last test does. Every process started here is tracked until
// it has exited: `shutdown()` (each test file's `after` hook) ends whatever a failed test or a
// failed set-up left behind, and removes the temporary homes.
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

// Settles like `promise`, or resolves `onTimeout()` after `ms`; the timer is cleared either way.
export function within(promise, ms, onTimeout = () => null) {
  let timer;
  const timeout = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      try {
        resolve(onTimeout());
      } catch (e) {
        reject(e);
      }
    }, ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Like `within`, but a time-out is an error naming `what`.
export function bounded(promise, ms, what) {
  return within(promise, ms, () => {
    throw new Error(`timed out after ${ms} ms waiting for ${what}`);
  });
}

// --- processes ---

// Every child started here that has not exited yet.
const live = new Set();

function track(proc) {
  const exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => resolve({ code, signal }));
    proc.once('error', (error) => resolve({ code: null, signal: null, error }));
  });
  live.add(proc);
  exited.then(() => live.delete(proc));
  return exited;
}

const running = (proc) => proc.exitCode === null && proc.signalCode === null;

// Children run in process groups of their own (spawned detached), so a kill reaches what they
// started themselves too (Chromium's helper processes).
function killGroup(proc) {
  try {
    process.kill(-proc.pid, 'SIGKILL');
  } catch {
    try {
      proc.kill('SIGKILL');
    } catch {}
  }
}

// Ends `proc`: `signal` to it, then SIGKILL to its group if it is still there after `graceMs`.
// Resolves { code, signal, killed } once it has exited; `killed` tells that SIGKILL was needed.
export async function endProcess(proc, exited, { signal = 'SIGTERM', graceMs = 20000 } = {}) {
  if (running(proc)) proc.kill(signal);
  const result = await within(exited, graceMs);
  if (result) return { ...result, killed: false };
  killGroup(proc);
  return { ...(await exited), killed: true };
}

// Ends every process still running (the programs first, then the displays they run on) and
// removes the temporary homes. Safe to call twice.
export async function shutdown() {
  const end = (procs) => Promise.all(procs.map((proc) => endProcess(proc, proc.pwExited, { graceMs: 5000 })));
  await end([...live].filter((proc) => !proc.pwDisplay));
  await end([...live]);
  removeHomes();
}

function spawnTracked(cmd, args, options) {
  const proc = spawn(cmd, args, { ...options, detached: true });
  proc.pwExited = track(proc);
  return proc;
}

// The test runner ends a test file that overran its time with SIGTERM, and Ctrl-C sends SIGINT:
// neither may leave a program, Xvfb or a temporary home behind.
function killEverything() {
  for (const proc of live) killGroup(proc);
  removeHomes();
}
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.once(sig, () => {
    killEverything();
    process.exit(sig === 'SIGINT' ? 130 : 143);
  });
}

// Polls `fn` until it returns a truthy value; the value is returned. Fails after `timeoutMs`,
// also when a call of `fn` itself does not come back by then.
export async function waitFor(fn, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      // A call still gets a second at the deadline, so the last error is the call's own.
      last = await bounded(Promise.resolve().then(fn), Math.max(1000, deadline - Date.now()), what);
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

// One X display with a window manager for the whole test file. A start that fails ends what it
// had started before it throws.
export class Display {
  static async start() {
    const d = new Display();
    try {
      // -noreset: an X server resets when its last client leaves, and refuses connections while it
      // does; a probe that ends before openbox has connected would otherwise make openbox fail.
      d.xvfb = spawnTracked('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      });
      d.xvfb.pwDisplay = true;
      const num = await bounded(
        new Promise((resolve, reject) => {
          let text = '';
          d.xvfb.stdio[3].on('data', (b) => {
            text += b.toString();
            if (text.includes('\n')) resolve(text.trim());
          });
          d.xvfb.pwExited.then(({ code, error }) => reject(error ?? new Error(`Xvfb exited with ${code}`)));
        }),
        10000,
        'Xvfb to announce its display',
      );
      d.name = `:${num}`;
      await d.startWm();
      return d;
    } catch (e) {
      await d.stop();
      throw e;
    }
  }

  async x(cmd, args) {
    const { stdout } = await run(cmd, args, { env: { ...process.env, DISPLAY: this.name }, timeout: 10000 });
    return stdout;
  }

  // Starts the window manager and waits until it has taken over the display; a window manager
  // started while windows are mapped frames them then.
  async startWm() {
    this.wm = spawnTracked('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: this.name },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.wm.pwDisplay = true;
    const wm = this.wm;
    let said = '';
    wm.stderr.on('data', (b) => (said = (said + b).slice(-2000)));
    // An openbox that exits fails the start at once, saying whether the X server had gone first.
    const exited = wm.pwExited.then(({ code, signal }) => {
      const server = this.xvfb && !running(this.xvfb)
        ? `Xvfb ${this.name} had ended (${this.xvfb.exitCode ?? this.xvfb.signalCode})`
        : `Xvfb ${this.name} was running`;
      throw new Error(`openbox exited (${code ?? signal}); ${server}; openbox said: ${said.trim()}`);
    });
    exited.catch(() => {});
    await Promise.race([exited, waitFor(async () => {
      const check = await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      const id = check.match(/window id # (0x[0-9a-f]+)/)?.[1];
      // A window manager killed outright leaves its property behind: its check window must exist.
      return id && (await this.x('xprop', ['-id', id, '_NET_WM_NAME'])).includes('Openbox');
    }, { what: 'openbox', timeoutMs: 15000 })]);
  }

  async stopWm() {
    if (this.wm) await endProcess(this.wm, this.wm.pwExited, { graceMs: 5000 });
    this.wm = null;
  }

  async stop() {
    await this.stopWm();
    if (this.xvfb) await endProcess(this.xvfb, this.xvfb.pwExited, { graceMs: 5000 });
  }
}

// Homes made by this test process, removed by `shutdown()` and at the latest when the process
// ends (PW_E2E_KEEP=1 keeps them to look at).
const madeHomes = [];
function removeHomes() {
  if (process.env.PW_E2E_KEEP) return;
  for (const dir of madeHomes.splice(0)) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {}
  }
}
process.on('exit', killEverything);

// A fresh home with its own data, cache and config folders; kept across program runs of one test.
export async function freshHome() {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'pw-e2e-'));
  madeHomes.push(home);
  const data = path.join(home, 'data');
  const cache = path.join(home, 'cache');
  const config = path.join(home, 'config');
  for (const dir of [data, cache, config]) await fsp.mkdir(dir, { recursive: true });
  return { home, data, cache, config, folder: path.join(data, 'Panelwright2') };
}

// A fresh temporary folder of the test's own, removed with the homes.
export function freshTempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeHomes.push(dir);
  return dir;
}

// A fresh private folder (0700) to stand for $XDG_RUNTIME_DIR, outside every home.
export async function freshRuntimeDir() {
  const dir = freshTempDir('pw-e2e-run-');
  await fsp.chmod(dir, 0o700);
  return dir;
}

// Every file and folder under `root`, as paths relative to it, sorted.
export async function listTree(root) {
  const out = [];
  const walk = async (dir) => {
    for (const e of await fsp.readdir(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      out.push(path.relative(root, p));
      if (e.isDirectory()) await walk(p);
    }
  };
  await walk(root);
  return out.sort();
}

export function programEnv(display, home, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    XDG_CONFIG_HOME: home.config,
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

// One run of the program. A launch that does not reach the DevTools port ends the program
// before it throws.
export class App {
  static async launch(display, home, { extraEnv = {}, args = [] } = {}) {
    const app = new App();
    app.display = display;
    app.home = home;
    app.port = await freePort();
    app.output = '';
    app.startedAt = Date.now();
    app.proc = spawnTracked(programPath, args, {
      env: programEnv(display, home, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${app.port}`, ...extraEnv }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const grab = (b) => {
      app.output += b.toString();
    };
    app.proc.stdout.on('data', grab);
    app.proc.stderr.on('data', grab);
    app.exited = app.proc.pwExited;
    try {
      app.browser = await waitFor(
        async () => {
          if (!running(app.proc)) throw new Error(`program exited early:\n${app.output}`);
          return await app.connect();
        },
        { what: 'the DevTools port', timeoutMs: 20000, intervalMs: 100 },
      );
    } catch (e) {
      await endProcess(app.proc, app.exited, { graceMs: 5000 });
      throw e;
    }
    return app;
  }

  // One DevTools connection; a client that connects after the wait gave up is closed again.
  async connect() {
    const pending = chromium.connectOverCDP(`http://127.0.0.1:${this.port}`, { noDefaults: true, timeout: 2000 });
    const browser = await within(pending, 5000);
    if (!browser) {
      pending.then((late) => late.close()).catch(() => {});
      throw new Error('no answer on the DevTools port');
    }
    return browser;
  }

  async disconnect() {
    const browser = this.browser;
    this.browser = null;
    if (browser) await within(browser.close().catch(() => {}), 5000);
  }

  // Drops the DevTools connection and makes a fresh one (a crashed target confuses the client).
  async reconnect(connected = true) {
    await this.disconnect();
    if (!connected) return;
    this.browser = await waitFor(() => this.connect(), { what: 'the DevTools port', timeoutMs: 10000, intervalMs: 100 });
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

  // Resolves { code, signal } once the program has ended, within `ms`; null if it still runs.
  async exitedWithin(ms) {
    return await within(this.exited, ms);
  }

  // Ends the program with `signal`; it must exit on its own within 20 s (it is killed otherwise
  // and the stop fails).
  async stop(signal = 'SIGTERM') {
    await this.disconnect();
    const { code, signal: by, killed } = await endProcess(this.proc, this.exited, { signal, graceMs: 20000 });
    if (killed) throw new Error('program did not exit within 20 s of ' + signal);
    return { code, signal: by };
  }
}

// Runs a second launch to completion; resolves { code, signal, output, ms }. Killed after 20 s.
export async function launchOnce(display, home, args = []) {
  const started = Date.now();
  const p = spawnTracked(programPath, args, { env: programEnv(display, home), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  p.stdout.on('data', (b) => (output += b));
  p.stderr.on('data', (b) => (output += b));
  const result = (await within(p.pwExited, 20000)) ?? (await endProcess(p, p.pwExited, { signal: 'SIGKILL', graceMs: 5000 }));
  return { code: result.code, signal: result.signal, output, ms: Date.now() - started };
}

// Starts the program without a DevTools port (as a user would); resolves the process, whose
// `pwExited` settles with { code, signal }.
export function spawnProgram(display, home, options = {}) {
  return spawnTracked(programPath, [], { env: programEnv(display, home), stdio: 'ignore', ...options });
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

// Where the window manager put the top-left corner of the frame around client window `id`:
// the client's position less the frame extents (0 without a frame).
export async function framePosition(display, id) {
  const info = await windowInfo(display, id);
  const text = await display.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
  const m = text.match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/);
  const [left, , top] = m ? m.slice(1).map(Number) : [0, 0, 0, 0];
  return { x: info.x - left, y: info.y - top, framed: !!m };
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

// --- the environment guide ---

// Waits until the main page has read the environment; when the scrcpy folder is not ready the
// first-run guide then covers the window, and it is closed (as the user's "Later" would) so
// the frame beneath takes clicks. It comes back with each page load.
export async function dismissEnvironmentGuide(main) {
  const state = await waitFor(
    () => main.evaluate(() => {
      const s = document.querySelector('section[data-page="environment"] [data-testid="env-pill"]')?.dataset.state;
      return s && s !== 'checking' ? s : null;
    }),
    { what: 'the environment status on the page' },
  );
  if (state !== 'not-ready') return;
  await waitFor(() => main.evaluate(() => !!document.querySelector('[role="dialog"] [data-testid="env-guide"]')), { what: 'the environment guide' });
  await main.keyboard.press('Escape');
  await waitFor(() => main.evaluate(() => !document.querySelector('[role="dialog"]')), { what: 'the environment guide to close' });
}

// --- the fake adb and scrcpy ---

// The repository's scenario-driven fake tool; it takes its name from the file it runs as.
export const fakeToolPath = path.join(repoRoot, 'tests', 'fixtures', 'bin', 'adb');

// Makes `dir` (created when missing) a scrcpy folder holding the fake as "adb" and "scrcpy",
// both following `scenario` ({"adb": [rule, ...], "scrcpy": [rule, ...]}). Every run of either
// appends one JSON line to "fake-log.jsonl" in `dir`.
export async function installFakeTools(dir, scenario = {}) {
  await fsp.mkdir(dir, { recursive: true });
  for (const name of ['adb', 'scrcpy']) {
    await fsp.copyFile(fakeToolPath, path.join(dir, name));
    await fsp.chmod(path.join(dir, name), 0o755);
  }
  await fsp.writeFile(path.join(dir, 'fake-scenario.json'), JSON.stringify(scenario));
}

// Every run the fake tools in `dir` logged ({tool, argv, cwd, env, pid, stdio}), oldest first.
// A line still being written is left out; the next read has it.
export async function fakeRuns(dir) {
  let text = '';
  try {
    text = await fsp.readFile(path.join(dir, 'fake-log.jsonl'), 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
  return text.split('\n').filter((line) => line.endsWith('}')).flatMap((line) => {
    try {
      return [JSON.parse(line)];
    } catch {
      return [];
    }
  });
}

// What /proc says of process `pid`: { state, ppid, startTime, sigBlk }, or null when there is
// none. `startTime` (clock ticks after boot) tells a process from a later one under a reused pid.
export async function procInfo(pid) {
  let stat, status;
  try {
    [stat, status] = await Promise.all([
      fsp.readFile(`/proc/${pid}/stat`, 'utf8'),
      fsp.readFile(`/proc/${pid}/status`, 'utf8'),
    ]);
  } catch (e) {
    if (e.code === 'ENOENT' || e.code === 'ESRCH') return null;
    throw e;
  }
  // The command name in parentheses may hold blanks and parentheses: fields follow the last ")".
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    state: fields[0],
    ppid: Number(fields[1]),
    startTime: fields[19],
    sigBlk: status.match(/^SigBlk:\s*([0-9a-f]+)$/m)?.[1] ?? null,
  };
}

// The open descriptors of process `pid` as { fd, target } (the /proc/<pid>/fd links), by number.
// A descriptor closed while it is read is left out.
export async function openFiles(pid) {
  const dir = `/proc/${pid}/fd`;
  const out = [];
  for (const name of await fsp.readdir(dir)) {
    try {
      out.push({ fd: Number(name), target: await fsp.readlink(path.join(dir, name)) });
    } catch {}
  }
  return out.sort((a, b) => a.fd - b.fd);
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

// --- where a process tree talks to ---

// `pid` and every process below it, from /proc's parent links.
export async function processTree(pid) {
  const parents = new Map();
  for (const name of await fsp.readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const info = await procInfo(Number(name)).catch(() => null);
    if (info) parents.set(Number(name), info.ppid);
  }
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of parents) {
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  return [...tree];
}

// An address of /proc/net/{tcp,udp}[6] (hexadecimal, each 32-bit word in host byte order, as
// the kernel prints it on a little-endian machine) as text.
function procNetAddress(hex) {
  const [addr, port] = hex.split(':');
  const words = addr.match(/.{8}/g).map((w) => Buffer.from(w, 'hex').reverse());
  const bytes = Buffer.concat(words);
  let ip = [...bytes].join('.');
  if (bytes.length === 16) {
    const groups = [];
    for (let i = 0; i < 16; i += 2) groups.push(bytes.readUInt16BE(i).toString(16));
    ip = groups.join(':');
  }
  return { ip, port: parseInt(port, 16), bytes };
}

function isLoopback(addr) {
  const b = addr.bytes;
  if (b.length === 4) return b[0] === 127;
  const zeros = (n) => b.subarray(0, n).every((x) => x === 0);
  if (zeros(15) && b[15] === 1) return true; // ::1
  // An IPv4-mapped loopback address (::ffff:127.x.x.x).
  return zeros(10) && b[10] === 0xff && b[11] === 0xff && b[12] === 127;
}

const isUnset = (addr) => addr.port === 0 && addr.bytes.every((x) => x === 0);

// Every TCP or UDP socket with a peer that a process of the tree under `pid` holds, as
// { proto, local, remote, loopback } with the addresses as "ip:port" texts. Listening and
// unconnected sockets have no peer and are left out.
export async function socketPeers(pid) {
  const inodes = new Set();
  for (const p of await processTree(pid)) {
    let fds = [];
    try {
      fds = await openFiles(p);
    } catch {
      continue; // the process ended meanwhile
    }
    for (const { target } of fds) {
      const m = target.match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    }
  }
  const out = [];
  for (const proto of ['tcp', 'tcp6', 'udp', 'udp6']) {
    let text = '';
    try {
      text = await fsp.readFile(`/proc/${pid}/net/${proto}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10 || !inodes.has(f[9])) continue;
      const local = procNetAddress(f[1]);
      const remote = procNetAddress(f[2]);
      if (isUnset(remote)) continue;
      out.push({ proto, local: `${local.ip}:${local.port}`, remote: `${remote.ip}:${remote.port}`, loopback: isLoopback(remote) });
    }
  }
  return out;
}
