// The program as a user and the front end meet it: start-up on a fresh data folder, the hidden
// main window that paints before it is revealed, the bridge, the permission table, the
// single-instance hand-over, geometry across restarts, the exit path, and the embedded pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  App,
  Display,
  bounded,
  captureStats,
  distDir,
  distFiles,
  endProcess,
  freshHome,
  framePosition,
  freshRuntimeDir,
  freshTempDir,
  launchOnce,
  listTree,
  logLines,
  readConfig,
  shutdown,
  sleep,
  spawnProgram,
  waitFor,
  waitMapped,
  windowIds,
  windowInfo,
  within,
} from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

// A window the page painted into shows more than its background colour.
function assertPainted(stats, when) {
  assert.ok(stats.width > 100 && stats.height > 100, `${when}: window is ${stats.width}x${stats.height}`);
  assert.ok(stats.distinctColors > 2 && stats.share > 0.0005,
    `${when}: the window is blank (${stats.distinctColors} colours, ${(stats.share * 100).toFixed(3)}% non-background)`);
}

test('a fresh start reveals the hidden main window with its content already painted', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const id = await waitMapped(display, 'Panelwright', 9000);
    // The very first frame on screen must already hold the page: it painted while hidden.
    assertPainted(await captureStats(display, id), 'first frame after mapping');
    await sleep(300);
    assertPainted(await captureStats(display, id), 'after 300 ms');
    const main = await app.page('index.html');
    assert.equal(await main.evaluate(() => document.visibilityState), 'visible');
    const reply = await app.invoke(main, 'plugin:window|is_visible');
    assert.deepEqual(reply, { ok: true, value: true });
    // The page showed itself at its first paint, which it reached while hidden: the back end's
    // reveal fallback (0.8 s after the page load) had nothing to do.
    const fcp = await main.evaluate(() => performance.getEntriesByName('first-contentful-paint').length);
    assert.equal(fcp, 1);
    // The window was visible before the fallback's one check (0.8 s after the load finished)
    // could run, so that check found nothing to do: the page revealed it.
    const seen = await main.evaluate(async () => ({
      visible: await window.__PANELWRIGHT_IPC__.invoke('plugin:window|is_visible'),
      at: performance.now(),
      loaded: performance.getEntriesByType('navigation')[0].loadEventEnd,
    }));
    assert.equal(seen.visible, true);
    assert.ok(seen.at < seen.loaded + 800, `visible only ${Math.round(seen.at - seen.loaded)} ms after the load`);
    const fallback = (await logLines(home)).filter((l) => l.includes('改由兜底显示'));
    assert.deepEqual(fallback, [], 'the window was revealed by the fallback, not by the page');
  } finally {
    await app.stop();
  }
});

test('get_config answers over the bridge with the configuration', async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    const reply = await waitFor(() => app.invoke(main, 'get_config', {}), { what: 'get_config' });
    assert.equal(reply.ok, true, JSON.stringify(reply.value));
    assert.equal(typeof reply.value, 'object');
    assert.ok(Array.isArray(reply.value.devices), 'devices is a list');
    // A fresh data folder starts without saved geometry; the page's first save (it fills in the
    // default parameters) may carry the geometry the program recorded once the window manager
    // placed the window, but nothing else.
    const saved = readConfig(home).window ?? null;
    if (saved !== null) {
      const now = await app.invoke(main, 'get_config', {});
      assert.deepEqual(saved, now.value.window, 'the saved geometry is the one the program recorded');
    }
    const version = await app.invoke(main, 'plugin:app|version');
    assert.deepEqual(version, { ok: true, value: '2.9.0' });
    const unknownOp = await app.invoke(main, 'plugin:window|frobnicate');
    assert.deepEqual(unknownOp, { ok: false, value: 'Command plugin:window|frobnicate not found' });
    const unknownCommand = await app.invoke(main, 'get_configs', {});
    assert.deepEqual(unknownCommand, { ok: false, value: 'Command get_configs not found' });
    // A shell operation's argument errors read like every command's.
    assert.deepEqual(await app.invoke(main, 'plugin:webview|set_zoom', { value: 'big' }),
      { ok: false, value: 'invalid args `value` for command `plugin:webview|set_zoom`: expected a number' });
    assert.deepEqual(await app.invoke(main, 'plugin:webview|set_zoom', { value: 9 }),
      { ok: false, value: '缩放比例须在 0.25 到 5 之间' });
    assert.deepEqual(await app.invoke(main, 'plugin:webview|set_zoom', { value: 1 }), { ok: true, value: null });
  } finally {
    await app.stop();
  }
});

test('a start and a clean exit on a fresh home write nothing outside the data folder', async () => {
  const home = await freshHome();
  const runtime = await freshRuntimeDir();
  const app = await App.launch(display, home, { extraEnv: { XDG_RUNTIME_DIR: runtime } });
  let stopped;
  try {
    await waitMapped(display);
    const main = await app.page('index.html');
    await waitFor(async () => (await app.invoke(main, 'get_config', {})).ok, { what: 'the set-up to answer' });
    // The folder picker, opened and cancelled: Qt records the dialog's state in its settings.
    const picked = main.evaluate(() =>
      window.__PANELWRIGHT_IPC__.invoke('plugin:dialog|open', { title: 'pw-e2e-picker', defaultPath: '/' }));
    const dialog = await waitMapped(display, 'pw-e2e-picker');
    await display.x('xdotool', ['windowactivate', '--sync', dialog]);
    await display.x('xdotool', ['key', '--clearmodifiers', 'Escape']);
    assert.equal(await bounded(picked, 10000, 'the cancelled folder picker to answer'), null);
  } finally {
    stopped = await app.stop();
  }
  assert.deepEqual(stopped, { code: 0, signal: null });
  assert.ok(fs.existsSync(path.join(home.folder, 'config.json')), 'the run wrote its data folder');
  const madeByTest = new Set(['cache', 'config', 'data']);
  const inData = (p) => p === 'data/Panelwright2' || p.startsWith('data/Panelwright2/');
  const outside = (await listTree(home.home)).filter((p) => !madeByTest.has(p) && !inData(p));
  assert.deepEqual(outside, [], 'written outside <data>/Panelwright2');
  // The runtime folder holds the single-instance facility's socket and lock, and nothing else.
  const own = `panelwright-${process.getuid()}-`;
  assert.deepEqual((await listTree(runtime)).filter((n) => !n.startsWith(own)), [], 'written into the runtime folder');
});

test('a controller window paints while hidden and may not close, hide or destroy itself', async () => {
  const home = await freshHome();
  const label = 'controller-4242-1700000000000';
  const app = await App.launch(display, home, { extraEnv: { PANELWRIGHT_TEST_EXTRA_WINDOW: label } });
  try {
    const ctl = await app.page('controller.html');
    await ctl.waitForFunction(() => !!window.__PANELWRIGHT_IPC__);
    // Hidden yet not throttled: Chromium sees it as visible and runs animation frames.
    const frames = await ctl.evaluate(
      () => new Promise((resolve) => {
        let n = 0;
        const tick = () => { n += 1; requestAnimationFrame(tick); };
        requestAnimationFrame(tick);
        setTimeout(() => resolve(n), 500);
      }),
    );
    assert.ok(frames >= 5, `only ${frames} animation frames in 500 ms`);
    assert.equal(await ctl.evaluate(() => document.visibilityState), 'visible');

    for (const op of ['plugin:window|close', 'plugin:window|hide', 'plugin:window|destroy', 'plugin:window|minimize', 'plugin:dialog|open']) {
      const reply = await app.invoke(ctl, op, {});
      assert.deepEqual(reply, { ok: false, value: `Command ${op} not allowed by ACL` }, op);
    }
    const allowed = await app.invoke(ctl, 'plugin:window|is_visible');
    assert.deepEqual(allowed, { ok: true, value: false });
    const command = await app.invoke(ctl, 'get_config', {});
    assert.equal(command.ok, true, 'program commands are open to controller windows');
    // Every window shares one web profile: what the main page stores, the controller page reads.
    const main = await app.page('index.html');
    await main.evaluate(() => localStorage.setItem('pw-e2e-shared', 'from-main'));
    assert.equal(await ctl.evaluate(() => localStorage.getItem('pw-e2e-shared')), 'from-main');
    // One more round trip through the event loop, behind every refused operation: a close or hide
    // that had slipped through would have taken effect by its answer.
    assert.deepEqual(await app.invoke(ctl, 'plugin:window|is_visible'), { ok: true, value: false });
    assert.ok(app.pages().some((p) => p.url().endsWith('/controller.html')), 'the controller window still exists');
    // Nothing of it reached the screen: the only mapped window is the main one.
    let mapped = 0;
    for (const id of await windowIds(display)) if ((await windowInfo(display, id)).mapped) mapped += 1;
    assert.ok(mapped <= 1, `${mapped} mapped windows`);
  } finally {
    await app.stop();
  }
});

test('a second launch hands over, presents the main window and exits', async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const id = await waitMapped(display, 'Panelwright', 15000);
    const main = await app.page('index.html');
    assert.deepEqual(await app.invoke(main, 'plugin:window|toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => (await app.invoke(main, 'plugin:window|is_maximized')).value === true, { what: 'maximized' });
    await display.x('xdotool', ['windowminimize', id]);
    await waitFor(async () => !(await windowInfo(display, id)).mapped, { what: 'the minimized window to unmap' });

    const second = await launchOnce(display, home, ['--from-second-launch']);
    assert.equal(second.code, 0, second.output);
    assert.ok(second.ms < 10000, `second launch took ${second.ms} ms`);

    await waitFor(async () => (await windowInfo(display, id)).mapped, { what: 'the main window to be presented', timeoutMs: 15000 });
    // Presented as it was: still maximized.
    assert.deepEqual(await app.invoke(main, 'plugin:window|is_maximized'), { ok: true, value: true });
    const lines = await waitFor(async () => {
      const l = await logLines(home);
      return l.some((x) => x.includes('再次启动：启动参数') && x.includes('--from-second-launch')) && l;
    }, { what: 'the second-launch log line' });
    assert.ok(lines.length > 0);
  } finally {
    await app.stop();
  }
});

test('two launches at the same moment leave one running instance', async () => {
  const home = await freshHome();
  const procs = [0, 1].map(() => spawnProgram(display, home));
  const exits = procs.map((p) => p.pwExited);
  try {
    // One of them hands over to the other and ends; the other keeps running.
    const first = await within(Promise.race(exits.map((e, i) => e.then((r) => ({ i, ...r })))), 15000);
    assert.ok(first, 'both launches kept running');
    assert.deepEqual({ code: first.code, signal: first.signal }, { code: 0, signal: null });
    const other = procs[1 - first.i];
    assert.equal(other.exitCode, null, 'the remaining instance runs');
    await waitFor(async () => (await logLines(home)).some((l) => l.includes('再次启动：启动参数')),
      { what: 'the running instance to log the hand-over' });
  } finally {
    await Promise.all(procs.map((p) => endProcess(p, p.pwExited)));
  }
});

test('a moved and resized main window is restored at the next start; the exit logs last', async () => {
  const home = await freshHome();
  let first = await App.launch(display, home);
  let before;
  let id;
  try {
    id = await waitMapped(display);
    const start = await windowInfo(display, id);
    await display.x('xdotool', ['windowsize', id, '1240', '810']);
    await display.x('xdotool', ['windowmove', id, '140', '95']);
    // Both requests applied (the window manager may show the resize before the move).
    before = await waitFor(async () => {
      const i = await windowInfo(display, id);
      return i.width === 1240 && i.height === 810 && (i.x !== start.x || i.y !== start.y) && i;
    }, { what: 'the resize and the move to apply' });
    const page = await first.page('index.html');
    await page.evaluate(() => localStorage.setItem('pw-e2e-persist', 'kept'));
    // The program has seen the new geometry (the close records it at once, no debounce needed).
    await waitFor(() => page.evaluate(() => window.innerWidth === 1240 && window.innerHeight === 810),
      { what: 'the page to see the new size' });
    // Close like a user: the window manager's close key, pressed as real input so the window
    // manager's binding sees it; the page decides and the program exits.
    await display.x('xdotool', ['windowactivate', '--sync', id]);
    await display.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    const closed = await first.exitedWithin(10000);
    assert.ok(closed, 'closing the main window ends the program');
    assert.deepEqual(closed, { code: 0, signal: null });
  } finally {
    if (first.proc.exitCode === null && first.proc.signalCode === null) await first.stop();
  }
  const saved = readConfig(home).window;
  assert.ok(saved, 'the geometry was saved');
  assert.equal(saved.width, 1240);
  assert.equal(saved.height, 810);

  const lines = await logLines(home);
  assert.match(lines.at(-1) ?? '', /\[INFO\] \[app\] 应用退出$/);

  const second = await App.launch(display, home);
  try {
    const id = await waitMapped(display);
    // Exactly where it was. The window manager frames the window just after it maps: the wait
    // covers that moment, not a tolerance.
    const after = await waitFor(async () => {
      const i = await windowInfo(display, id);
      return i.x === before.x && i.y === before.y && i;
    }, { what: 'the restored position', timeoutMs: 5000 }).catch(() => windowInfo(display, id));
    assert.deepEqual({ x: after.x, y: after.y, width: after.width, height: after.height },
      { x: before.x, y: before.y, width: 1240, height: 810 });
    // Local storage lives in the data folder and survives the restart.
    const page = await second.page('index.html');
    assert.equal(await page.evaluate(() => localStorage.getItem('pw-e2e-persist')), 'kept');
  } finally {
    await second.stop('SIGTERM');
  }
  // SIGTERM leaves through the same exit path, and records the geometry it restored unchanged.
  assert.deepEqual(readConfig(home).window, saved);
  const again = await logLines(home);
  assert.match(again.at(-1) ?? '', /\[INFO\] \[app\] 应用退出$/);
  assert.ok(again.length > lines.length);
});

test('a restored window comes back exactly where it was when the window manager frames it late', async () => {
  const home = await freshHome();
  fs.mkdirSync(home.folder, { recursive: true });
  const saved = { width: 1240, height: 810, x: 211, y: 133 };
  fs.writeFileSync(path.join(home.folder, 'config.json'), JSON.stringify({ devices: [], window: saved }));
  // No window manager while the program starts and shows its window; one that comes a while
  // later frames the window then, as a busy machine's may.
  await display.stopWm();
  let app;
  try {
    app = await App.launch(display, home);
    await waitMapped(display);
    await sleep(1500);
  } catch (e) {
    await app?.stop().catch(() => {});
    throw e;
  } finally {
    await display.startWm();
  }
  try {
    const id = await waitMapped(display);
    const frame = await waitFor(async () => {
      const f = await framePosition(display, id);
      return f.framed && f.x === saved.x && f.y === saved.y && f;
    }, { what: 'the frame at the saved position', timeoutMs: 5000 }).catch(() => framePosition(display, id));
    assert.deepEqual(frame, { x: saved.x, y: saved.y, framed: true });
    const info = await windowInfo(display, id);
    assert.deepEqual([info.width, info.height], [saved.width, saved.height]);
  } finally {
    await app.stop();
  }
  assert.deepEqual(readConfig(home).window, saved, 'the exit recorded the geometry it restored');
});

test('a page whose renderer died is loaded again', async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    await main.evaluate(() => { window.__pwMarker = 1; });
    // Renderers are forked from a zygote, so they are the zygotes' children.
    const parentOf = (pid) => {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    };
    const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
    const zygotes = all.filter((p) => { try { return parentOf(p) === app.proc.pid; } catch { return false; } });
    const renderers = all.filter((p) => { try { return zygotes.includes(parentOf(p)); } catch { return false; } });
    assert.ok(renderers.length > 0, 'found the renderer process');
    await app.reconnect(false);
    for (const pid of renderers) process.kill(Number(pid), 'SIGKILL');
    // Gone, or a zombie its zygote has not reaped yet.
    const ended = (pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
      } catch {
        return true;
      }
    };
    await waitFor(() => renderers.every(ended), { what: 'the killed renderers to end' });
    await app.reconnect();
    // The same window shows its page again, a fresh document with the bridge in place.
    await waitFor(async () => {
      const page = app.pages().find((p) => p.url().endsWith('/index.html'));
      return page && (await page.evaluate(() => window.__pwMarker === undefined && !!window.__PANELWRIGHT_IPC__).catch(() => false));
    }, { what: 'the page to load again', timeoutMs: 15000, intervalMs: 200 });
    const reply = await app.invoke(app.pages().find((p) => p.url().endsWith('/index.html')), 'plugin:app|version');
    assert.deepEqual(reply, { ok: true, value: '2.9.0' }, 'the bridge answers in the new page');
    assert.equal(app.proc.exitCode, null, 'the program kept running');
  } finally {
    await app.stop();
  }
});

test('the pages served are byte for byte the built ones; nothing else loads', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    for (const file of distFiles()) {
      // XMLHttpRequest: this Chromium offers fetch() for http(s) only.
      const got = await main.evaluate((p) => new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('GET', p);
        x.responseType = 'arraybuffer';
        x.onload = () => {
          const bytes = new Uint8Array(x.response);
          let s = '';
          for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          resolve({ status: x.status, type: x.getResponseHeader('content-type'), b64: btoa(s) });
        };
        x.onerror = () => resolve({ status: 0, type: null, b64: '' });
        x.send();
      }), file);
      assert.equal(got.status, 200, file);
      const want = fs.readFileSync(path.join(distDir, file));
      assert.equal(Buffer.from(got.b64, 'base64').equals(want), true, `${file} differs from the build`);
      const ext = path.extname(file);
      const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
      if (types[ext]) assert.ok(got.type?.startsWith(types[ext]), `${file}: content type ${got.type}`);
    }
    const missing = await main.evaluate(() => new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open('GET', '/no-such-file.js');
      x.onload = () => resolve(x.status);
      x.onerror = () => resolve('failed');
      x.send();
    }));
    assert.notEqual(missing, 200);
  } finally {
    await app.stop();
  }
});

test('outside links go to the system opener as one argument; no other page or window opens', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const home = await freshHome();
  // A stand-in system opener that records each argument on a line of its own.
  const bin = freshTempDir('pw-e2e-bin-');
  const record = path.join(bin, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'),
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\nprintf -- '--\\n' >> '${record}'\n`, { mode: 0o755 });
  const opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  const app = await App.launch(display, home, { extraEnv: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    const id = await waitMapped(display);
    let main = await app.page('index.html');
    // Loopback targets only; the first holds shell syntax that must stay inert text.
    const targets = {
      'pw-link': 'http://127.0.0.1:9/clicked?a=1&b=$(touch%20x);c',
      'pw-blank': 'https://127.0.0.1:9/popup',
      'pw-script': 'http://127.0.0.1:9/scripted',
    };
    const boxes = await main.evaluate((t) => {
      const out = {};
      let left = 10;
      for (const [id, href] of Object.entries(t)) {
        const el = document.createElement(id === 'pw-script' ? 'button' : 'a');
        el.id = id;
        el.textContent = id;
        if (id === 'pw-script') el.onclick = () => { window.open(href); };
        else el.href = href;
        if (id === 'pw-blank') el.target = '_blank';
        el.style.cssText = `position:fixed;left:${left}px;top:10px;z-index:2147483647;font-size:32px;background:#fff`;
        document.body.appendChild(el);
        const r = el.getBoundingClientRect();
        out[id] = { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
        left += Math.ceil(r.width) + 20;
      }
      return out;
    }, targets);
    const win = await windowInfo(display, id);
    // Real clicks (user gestures) with the DevTools client away: a client that pauses every new
    // target until it attaches would otherwise hold the refused script window.
    await app.reconnect(false);
    const want = [];
    for (const [elId, href] of Object.entries(targets)) {
      const { x, y } = boxes[elId];
      await display.x('xdotool', ['mousemove', '--sync', String(win.x + x), String(win.y + y), 'click', '1']);
      want.push(href, '--');
      await waitFor(() => opened().length >= want.length, { what: `the system opener for ${elId}` });
    }
    assert.deepEqual(opened(), want);

    await app.reconnect();
    const pages = app.pages();
    assert.deepEqual(pages.map((p) => p.url()), ['panelwright://localhost/index.html'], 'no other page was opened');
    main = pages[0];
    // The same document is still there: nothing navigated it away.
    assert.equal(await main.evaluate(() => !!document.getElementById('pw-link')), true);
    // A navigation away is refused (Chromium counts a script's one as a link: it may reach the
    // opener too) and leaves the document in place.
    await main.evaluate(() => { location.href = 'http://127.0.0.1:9/elsewhere'; });
    assert.equal(await main.evaluate(() => !!document.getElementById('pw-link')), true);
    assert.ok(main.url().startsWith('panelwright://localhost/'), `navigated to ${main.url()}`);
  } finally {
    await app.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  }
});
