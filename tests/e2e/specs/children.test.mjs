// Nothing the program started outlives it. With twenty saved devices ready on the fake adb
// server, a mirroring session on each (the fake scrcpy held running), a controller window per
// session with its persistent adb shell started by a key, and a scrcpy install whose download the
// release server holds open, the program is ended, once the way a user quits (the window
// manager closing the main window) and once by SIGTERM. Afterwards no fake scrcpy, no fake
// adb shell and no other process of the program's tree is left, the download's connection is
// closed and its staging folder is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import {
  App, Display, bounded, distFiles, fakeRuns, freshHome, freshTempDir, installFakeTools, procInfo,
  logLines, processTree, shutdown, waitFor, waitMapped,
} from '../lib/harness.mjs';
import { FakeAdbServer } from '../lib/fake_adb.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html') && distFiles().includes('/controller.html');

const COUNT = 20;
const DEVICES = Array.from({ length: COUNT }, (_, i) => {
  const n = String(i).padStart(2, '0');
  return { id: `dev-${n}`, alias: `Phone ${n}`, kind: 'usb', serial: `KID${n}`, ip: '', port: 0 };
});
// A few of the fake scrcpys ignore SIGTERM, so the exit has to take them down the hard way.
const STUBBORN = new Set(['KID03', 'KID11']);

const VERSION = '3.3.4';
const ASSET = `scrcpy-linux-x86_64-v${VERSION}.tar.gz`;

function scenarioFor(dir) {
  return {
    scrcpy: DEVICES.map((d) => ({ args_prefix: ['-s', d.serial], sleep: 300, ignore_term: STUBBORN.has(d.serial) })),
    adb: DEVICES.map((d) => ({ args: ['-s', d.serial, 'shell'], stdin_log: path.join(dir, `keys-${d.serial}.log`) })),
  };
}

// A release server on 127.0.0.1 that describes one release and starts sending its archive but
// never finishes: a byte now and then keeps the download alive for as long as the client stays.
// `downloads` holds one entry per archive request, `closed` set once its connection has gone.
async function startHoldingReleaseServer() {
  const downloads = [];
  const timers = new Set();
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/latest') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        tag_name: `v${VERSION}`,
        assets: [{ name: ASSET, browser_download_url: `${base}/download/v${VERSION}/${ASSET}` }],
      }));
    } else if (req.url === `/download/v${VERSION}/${ASSET}`) {
      const entry = { closed: false, sent: 0 };
      downloads.push(entry);
      res.setHeader('content-length', String(64 << 20));
      res.write(Buffer.alloc(4096, 0x1f));
      entry.sent = 4096;
      const timer = setInterval(() => {
        res.write(Buffer.alloc(1, 0));
        entry.sent += 1;
      }, 200);
      timers.add(timer);
      res.socket.once('close', () => {
        entry.closed = true;
        clearInterval(timer);
        timers.delete(timer);
      });
    } else if (req.url === `/download/v${VERSION}/SHA256SUMS.txt`) {
      res.end(`${'0'.repeat(64)}  ${ASSET}\n`);
    } else {
      res.statusCode = 404;
      res.end('not here');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    downloads,
    base: `http://127.0.0.1:${server.address().port}`,
    stop: () => {
      for (const t of timers) clearInterval(t);
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

// The fake tools' runs picked by `pick`, each with the process it was while it ran.
async function liveRuns(toolDir, pick) {
  const out = [];
  for (const run of (await fakeRuns(toolDir)).filter(pick)) {
    const seen = await procInfo(run.pid);
    if (seen && seen.state !== 'Z') out.push({ run, pid: run.pid, startTime: seen.startTime });
  }
  return out;
}

// Still the very process seen earlier, and not a zombie waiting for its parent.
async function stillThere({ pid, startTime }) {
  const info = await procInfo(pid);
  return info !== null && info.startTime === startTime && info.state !== 'Z';
}

const QUITS = [
  {
    // The window manager's close of the main window (what its title bar's close button does): a
    // close request to that very window. A close key would go to whichever window the window
    // manager has focused at that instant, and with twenty always-on-top controller windows being
    // stacked that is now and then none: the key then closes nothing and the program never hears
    // of a close.
    name: 'the window manager closing the main window',
    quit: async (app) => {
      const id = await waitMapped(display);
      await app.disconnect();
      await display.x('wmctrl', ['-i', '-c', id]);
      return await app.exitedWithin(30000);
    },
  },
  {
    name: 'SIGTERM',
    quit: async (app) => {
      await app.disconnect();
      app.proc.kill('SIGTERM');
      return await app.exitedWithin(30000);
    },
  },
];

for (const { name, quit } of QUITS) {
  test(`after an exit by ${name}, no scrcpy, adb shell or download of the program is left`, {
    skip: !hasFrontEnd && 'no front-end build',
  }, async () => {
    const adb = await FakeAdbServer.start();
    const rel = await startHoldingReleaseServer();
    let app;
    let snapshot = [];
    const home = await freshHome();
    try {
      // The scrcpy folder gets a parent of its own: the install stages its download beside it.
      const toolDir = path.join(fs.realpathSync(freshTempDir('pw-e2e-kids-')), 'scrcpy');
      const keysDir = freshTempDir('pw-e2e-kids-keys-');
      await installFakeTools(toolDir, scenarioFor(keysDir));
      await fsp.mkdir(home.folder, { recursive: true });
      await fsp.writeFile(path.join(home.folder, 'config.json'), JSON.stringify({
        devices: DEVICES, scrcpyDir: toolDir, controller: { autoShow: true },
      }));
      adb.setDevices(DEVICES.map((d) => [d.serial, 'device']));
      app = await App.launch(display, home, {
        extraEnv: {
          ADB_SERVER_SOCKET: adb.socketSpec,
          PANELWRIGHT_RELEASE_ENDPOINT: `${rel.base}/latest`,
          PANELWRIGHT_DOWNLOAD_BASE: `${rel.base}/download`,
          PANELWRIGHT_DEFAULT_PROXIES: '',
        },
      });
      const main = await app.page('index.html');
      const invoke = (cmd, args, page = main) => bounded(app.invoke(page, cmd, args), 60000, `${cmd} to answer`);
      await waitFor(() => adb.requests.includes('host:track-devices'), { what: 'the status thread to track devices' });

      // --- the install (before the sessions, which it refuses to run beside), its download held
      // open by the server ---
      await main.evaluate(() => {
        window.__install = window.__PANELWRIGHT_IPC__.invoke('start_scrcpy_install', { mode: 'latest' }).then(
          (value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
      });
      await waitFor(() => rel.downloads.length === 1 && rel.downloads[0].sent > 4096 && !rel.downloads[0].closed,
        { what: 'the archive download to be under way' }).catch(async (e) => {
        throw new Error(`${e.message}; the install answered ${JSON.stringify(await main.evaluate(() => Promise.race([window.__install, null])))}`);
      });
      const parent = path.dirname(toolDir);
      await waitFor(async () => (await fsp.readdir(parent)).some((n) => n.startsWith('.staging-scrcpy-')),
        { what: 'the staging folder of the download' });

      // --- twenty sessions, each with its controller window ---
      const connect = await invoke('connect_all', { requests: DEVICES.map((d) => ({ deviceId: d.id, args: [] })) });
      assert.equal(connect.ok, true, `connect_all failed: ${JSON.stringify(connect.value)}`);
      assert.deepEqual(connect.value.outcomes.filter((o) => !o.ok), [], 'every device connects');
      assert.equal(connect.value.sessions.filter((s) => s.running).length, COUNT);
      const scrcpys = await waitFor(async () => {
        const live = await liveRuns(toolDir, (r) => r.tool === 'scrcpy' && r.argv[0] === '-s');
        return live.length === COUNT && live;
      }, { what: `${COUNT} fake scrcpys running`, timeoutMs: 30000 });

      const controllerPages = await waitFor(() => {
        const pages = app.pages().filter((p) => p.url().endsWith('/controller.html'));
        return pages.length === COUNT && pages;
      }, { what: `${COUNT} controller pages`, timeoutMs: 60000 });

      // --- a key from each controller starts that session's adb shell ---
      for (const page of controllerPages) {
        const self = await waitFor(async () => {
          const r = await app.invoke(page, 'controller_self_session', {});
          return r.ok && r.value?.sessionId && r.value;
        }, { what: 'a controller page to know its session' });
        const key = await invoke('controller_key', { sessionId: self.sessionId, buttonId: 'home' }, page);
        assert.equal(key.ok, true, `controller_key failed: ${JSON.stringify(key.value)}`);
      }
      const shells = await waitFor(async () => {
        const live = await liveRuns(toolDir, (r) => r.tool === 'adb' && r.argv.at(-1) === 'shell');
        return live.length === COUNT && live;
      }, { what: `${COUNT} fake adb shells running`, timeoutMs: 30000 });
      await waitFor(async () => {
        for (const d of DEVICES) {
          const text = await fsp.readFile(path.join(keysDir, `keys-${d.serial}.log`), 'utf8').catch(() => '');
          if (!text.includes('input keyevent 3')) return false;
        }
        return true;
      }, { what: 'the key in every shell' });

      // Everything below the program now, to check afterwards that all of it went with it.
      for (const pid of await processTree(app.proc.pid)) {
        if (pid === app.proc.pid) continue;
        const info = await procInfo(pid);
        if (info && info.state !== 'Z') snapshot.push({ pid, startTime: info.startTime });
      }
      for (const p of [...scrcpys, ...shells]) {
        assert.ok(snapshot.some((s) => s.pid === p.pid && s.startTime === p.startTime),
          `the fake ${p.run.tool} (pid ${p.pid}) is a descendant of the program`);
      }

      // --- the exit ---
      const exited = await quit(app);
      if (!exited) assert.fail(`the program did not exit after ${name}; its log ends:\n${(await logLines(home)).slice(-12).join('\n')}`);
      assert.deepEqual(exited, { code: 0, signal: null });

      // The program has gone; what it had started had to go before it. The wait only covers
      // /proc catching up with processes that have just ended.
      const left = async () => {
        const out = [];
        for (const p of snapshot) if (await stillThere(p)) out.push(p.pid);
        return out;
      };
      const gone = await waitFor(async () => (await left()).length === 0,
        { what: 'the program\'s processes to be gone', timeoutMs: 10000 }).catch(() => false);
      if (!gone) {
        const runs = await fakeRuns(toolDir);
        const described = (await left()).map((pid) => {
          const r = runs.find((x) => x.pid === pid);
          return r ? `${pid} (${r.tool} ${r.argv.join(' ')})` : String(pid);
        });
        assert.fail(`left running after the exit: ${described.join(', ')}`);
      }
      for (const p of [...scrcpys, ...shells])
        assert.equal(await stillThere(p), false, `fake ${p.run.tool} ${p.run.argv.join(' ')} outlived the program`);

      assert.equal(rel.downloads.length, 1, 'the archive was asked for once');
      await waitFor(() => rel.downloads[0].closed, { what: 'the download connection to close', timeoutMs: 5000 });
      const staged = (await fsp.readdir(parent)).filter((n) => n.startsWith('.staging-scrcpy-'));
      assert.deepEqual(staged, [], 'the held download left its staging folder behind');
    } finally {
      if (app) {
        if (app.proc.exitCode === null && app.proc.signalCode === null) await app.stop().catch(() => {});
        else await app.disconnect();
      }
      // End only what this test saw the program start and that is still that very process.
      for (const p of snapshot) {
        if (await stillThere(p)) {
          try {
            process.kill(p.pid, 'SIGKILL');
          } catch {}
        }
      }
      await adb.stop();
      await rel.stop();
    }
  });
}
