// Updating the program itself from the About dialog of the real program: the application's
// release endpoint and download base point at a release server of the test's own on loopback,
// which describes a newer release with an AppImage package and its digest. The dialog finds the
// new version, downloads it with progress, and "Restart and update" swaps the package in for the
// program file named by APPIMAGE and starts it with "--relaunch-after <pid>": the package is a
// small script that records its arguments, so the hand-over is seen from the outside, and the
// program exits on its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { App, Display, dismissEnvironmentGuide, distFiles, freshHome, freshTempDir, shutdown, waitFor } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');
const CURRENT = '2.9.0';
const LATEST = '2.9.1';
const ASSET = `Panelwright_${LATEST}_linux_amd64.AppImage`;

// The new "program": records its arguments one per line and ends.
function packageScript(recordPath) {
  return `#!/bin/sh\nprintf '%s\\n' "$@" > '${recordPath}'\n`;
}

// A release server on 127.0.0.1 that sends the package slowly enough for progress to show;
// `requests` lists the paths asked for.
async function startReleaseServer(pkg) {
  const requests = [];
  const digest = createHash('sha256').update(pkg).digest('hex');
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/latest') {
      res.setHeader('content-type', 'application/json');
      // An http download address is not taken: the package comes from the download base.
      res.end(JSON.stringify({
        tag_name: `v${LATEST}`,
        draft: false,
        prerelease: false,
        assets: [
          { name: `Panelwright_${LATEST}_x64.dmg`, digest: `sha256:${'0'.repeat(64)}` },
          { name: ASSET, browser_download_url: `http://example.invalid/${ASSET}`, digest: `sha256:${digest}` },
        ],
      }));
    } else if (req.url === `/download/v${LATEST}/${ASSET}`) {
      res.setHeader('content-length', String(pkg.length));
      // Four pieces with pauses, so the page sees more than the opening event.
      const quarter = Math.ceil(pkg.length / 4);
      let at = 0;
      const next = () => {
        if (at >= pkg.length) return res.end();
        res.write(pkg.subarray(at, at + quarter));
        at += quarter;
        setTimeout(next, 150);
      };
      next();
    } else {
      res.statusCode = 404;
      res.end('not here');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, requests, base: `http://127.0.0.1:${server.address().port}` };
}

const updateKind = (main) => main.evaluate(() => document.querySelector('[data-testid="update-view"]')?.dataset.kind ?? null);

test('the About dialog finds a newer version, downloads it with progress and hands over to the new program', {
  skip: !hasFrontEnd && 'no front-end build',
}, async () => {
  const dir = freshTempDir('pw-e2e-appimage-');
  const target = path.join(dir, 'Panelwright.AppImage');
  const record = path.join(dir, 'relaunched-with.txt');
  const oldProgram = '#!/bin/sh\necho old program\n';
  fs.writeFileSync(target, oldProgram, { mode: 0o755 });
  const pkg = Buffer.from(packageScript(record).padEnd(64 * 1024, '#'));
  const rel = await startReleaseServer(pkg);
  const home = await freshHome();
  const app = await App.launch(display, home, {
    extraEnv: {
      PANELWRIGHT_APP_RELEASE_ENDPOINT: `${rel.base}/latest`,
      PANELWRIGHT_APP_DOWNLOAD_BASE: `${rel.base}/download`,
      PANELWRIGHT_APP_VERSION: CURRENT,
      PANELWRIGHT_DEFAULT_PROXIES: '',
      APPIMAGE: target,
    },
  });
  let exited = null;
  try {
    const main = await app.page('index.html');
    await dismissEnvironmentGuide(main);
    await main.evaluate(() => {
      window.__updateProgress = [];
      return window.__PANELWRIGHT_IPC__.listen('app-update-progress', (e) => window.__updateProgress.push(e.payload));
    });

    // The brand opens the About dialog; "Check for updates" finds the release server's version.
    await main.click('nav .brand');
    await main.click('[data-testid="about-view"] [data-action="show-update"]');
    await waitFor(async () => (await updateKind(main)) === 'available', { what: 'the update view to offer the new version' });
    const title = await main.textContent('[data-testid="update-view"] .update-title');
    assert.match(title ?? '', new RegExp(LATEST.replace(/\./g, '\\.')));

    await main.click(`[data-testid="update-view"] [data-action="apply"]`);
    await waitFor(async () => (await updateKind(main)) === 'ready', { what: 'the package to be downloaded and verified', timeoutMs: 30000 });
    const progress = await main.evaluate(() => window.__updateProgress);
    assert.deepEqual(progress[0], { phase: 'download', percent: 0, channelView: { kind: 'official' } });
    assert.ok(progress.some((p) => p.phase === 'download' && p.percent > 0 && p.percent < 100), `no progress between start and end: ${JSON.stringify(progress)}`);
    assert.deepEqual(progress.at(-1), { phase: 'verify', percent: 100, channelView: { kind: 'official' } });
    assert.ok(rel.requests.includes(`/download/v${LATEST}/${ASSET}`), `the package came from the download base: ${rel.requests}`);
    // The verified package waits beside the program, hidden.
    const waiting = fs.readdirSync(dir).filter((n) => n.startsWith(`.pw2-app-update-${LATEST}-`));
    assert.equal(waiting.length, 1, `pending packages: ${fs.readdirSync(dir)}`);

    // The press ends the program, page and all: it is made from a task of the page's own, so
    // the test's call has returned before the page goes away.
    await main.waitForSelector('[data-testid="update-view"] [data-action="restartApply"]:not([disabled])');
    await main.evaluate(() => {
      setTimeout(() => document.querySelector('[data-testid="update-view"] [data-action="restartApply"]').click(), 0);
    });
    exited = await app.exitedWithin(20000);
    assert.ok(exited, 'the program did not exit after handing over');
    assert.equal(exited.code, 0, `exit ${JSON.stringify(exited)}:\n${app.output.slice(-2000)}`);

    // The new program was started with exactly the relaunch arguments and the old pid.
    await waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8').endsWith('\n'), { what: 'the new program to record its arguments' });
    assert.equal(fs.readFileSync(record, 'utf8'), `--relaunch-after\n${app.proc.pid}\n`);
    // The program file is the package now, executable; the old one is the backup beside it.
    assert.deepEqual(fs.readFileSync(target), pkg);
    assert.equal(fs.statSync(target).mode & 0o777, 0o755);
    const backups = fs.readdirSync(dir).filter((n) => n.startsWith(`.pw2-app-update-backup-${LATEST}-${app.proc.pid}-`));
    assert.equal(backups.length, 1, `files beside the program: ${fs.readdirSync(dir)}`);
    assert.equal(fs.readFileSync(path.join(dir, backups[0]), 'utf8'), oldProgram);
  } finally {
    if (!exited) await app.stop();
    rel.server.close();
  }
});
