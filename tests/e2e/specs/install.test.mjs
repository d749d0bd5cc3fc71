// Installing scrcpy from the Environment page of the real program: the release endpoint and the
// download base point at a release server of the test's own on loopback, which describes one
// release and serves its .tar.gz (the repository's fake scrcpy and adb) and its sums file. The
// page runs the install, shows its progress, and the environment is ready afterwards with the
// archive's programs in the scrcpy folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { App, Display, distFiles, fakeToolPath, freshHome, freshTempDir, shutdown, waitFor } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');
const VERSION = '3.3.4';
const ASSET = `scrcpy-linux-x86_64-v${VERSION}.tar.gz`;

// The release archive: one top folder holding scrcpy and adb (the fake tool under both names).
function buildArchive(dir) {
  const top = `scrcpy-linux-x86_64-v${VERSION}`;
  fs.mkdirSync(path.join(dir, top));
  for (const name of ['scrcpy', 'adb']) {
    fs.copyFileSync(fakeToolPath, path.join(dir, top, name));
    fs.chmodSync(path.join(dir, top, name), 0o755);
  }
  execFileSync('tar', ['-czf', ASSET, top], { cwd: dir });
  return fs.readFileSync(path.join(dir, ASSET));
}

// A release server on 127.0.0.1; `requests` lists the paths asked for.
async function startReleaseServer(archive) {
  const requests = [];
  const digest = createHash('sha256').update(archive).digest('hex');
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/latest') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        tag_name: `v${VERSION}`,
        assets: [{ name: ASSET, browser_download_url: `${base}/download/v${VERSION}/${ASSET}` }],
      }));
    } else if (req.url === `/download/v${VERSION}/${ASSET}`) {
      res.setHeader('content-length', String(archive.length));
      res.end(archive);
    } else if (req.url === `/download/v${VERSION}/SHA256SUMS.txt`) {
      res.end(`${digest}  ${ASSET}\n`);
    } else {
      res.statusCode = 404;
      res.end('not here');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, requests, base: `http://127.0.0.1:${server.address().port}` };
}

test('the Environment page installs scrcpy from the release server and the environment turns ready', {
  skip: !hasFrontEnd && 'no front-end build',
}, async () => {
  const archive = buildArchive(freshTempDir('pw-e2e-release-'));
  const rel = await startReleaseServer(archive);
  const home = await freshHome();
  const app = await App.launch(display, home, {
    extraEnv: {
      PANELWRIGHT_RELEASE_ENDPOINT: `${rel.base}/latest`,
      PANELWRIGHT_DOWNLOAD_BASE: `${rel.base}/download`,
      PANELWRIGHT_DEFAULT_PROXIES: '',
    },
  });
  try {
    const main = await app.page('index.html');
    const envPill = () => main.evaluate(() =>
      document.querySelector('section[data-page="environment"] [data-testid="env-pill"]')?.dataset.state ?? null);
    await waitFor(async () => (await envPill()) === 'not-ready', { what: 'the environment not ready at first' });
    // The first-run guide covers a window without scrcpy; it is closed as a user would.
    await waitFor(() => main.evaluate(() => !!document.querySelector('[role="dialog"] [data-testid="env-guide"]')), { what: 'the environment guide' });
    await main.keyboard.press('Escape');
    await waitFor(() => main.evaluate(() => !document.querySelector('[role="dialog"]')), { what: 'the guide to close' });

    await main.evaluate(() => {
      window.__progress = [];
      return window.__PANELWRIGHT_IPC__.listen('scrcpy-install-progress', (e) => window.__progress.push(e.payload));
    });
    await main.click('nav [data-nav="environment"]');
    await main.click('section[data-page="environment"] [data-testid="env-update"] button:has-text("Download latest")');

    await waitFor(async () => (await envPill()) === 'ready', { what: 'the environment to turn ready after the install', timeoutMs: 60000 });
    const status = await app.invoke(main, 'get_env_status', {});
    assert.equal(status.ok, true, JSON.stringify(status.value));
    assert.equal(status.value.ready, true, JSON.stringify(status.value));

    // Progress reached the page, the archive was fetched and verified against the sums file.
    const progress = await main.evaluate(() => window.__progress);
    assert.ok(progress.length > 0, 'no install progress reached the page');
    assert.ok(progress.some((p) => p.asset === ASSET), `no progress names the asset: ${JSON.stringify(progress.slice(-3))}`);
    assert.ok(rel.requests.includes('/latest'), 'the release was looked up');
    assert.ok(rel.requests.includes(`/download/v${VERSION}/${ASSET}`), 'the archive was downloaded');
    assert.ok(rel.requests.includes(`/download/v${VERSION}/SHA256SUMS.txt`), 'the sums file was read');

    // The archive's programs are the scrcpy folder's now, executable and byte for byte.
    const folder = status.value.dir;
    assert.deepEqual(status.value.missing, []);
    assert.ok(folder.startsWith(home.data), `the default folder ${folder} is not in the data folder`);
    const fake = await fsp.readFile(fakeToolPath);
    for (const name of ['scrcpy', 'adb']) {
      const p = path.join(folder, name);
      assert.deepEqual(await fsp.readFile(p), fake, `${name} is not the archive's`);
      assert.ok((fs.statSync(p).mode & 0o111) !== 0, `${name} is not executable`);
    }
    // Nothing of the download is left beside the folder.
    const leftovers = (await fsp.readdir(path.dirname(folder))).filter((n) => n.endsWith('.tar.gz') || n.includes('staging'));
    assert.deepEqual(leftovers, [], 'download leftovers beside the scrcpy folder');
  } finally {
    await app.stop();
    rel.server.close();
  }
});
