// The main window's pages in the real program, driven as a user drives them (clicks and keys
// on the page; the bridge only reads state back): a device added by address shows up offline,
// turns idle once adb lists it, and connects from its card with the arguments the launch bar
// previews; a parameter page changes that preview; the session's output is on the Settings
// page; the device is renamed in place, reordered from the keyboard beside a second device and
// deleted through its dialog; and the sidebar follows a change of language.
//
// The device's address is 127.0.0.1 and every tool is the repository's fake, so nothing may
// leave loopback: the program's sockets (and its children's) are checked along the way, and a
// proxy trap on loopback stands in for any proxy the program's HTTP client would use.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import {
  App,
  Display,
  distFiles,
  fakeRuns,
  freePort,
  freshHome,
  freshTempDir,
  installFakeTools,
  procInfo,
  shutdown,
  socketPeers,
  waitFor,
} from '../lib/harness.mjs';
import { FakeAdbServer } from '../lib/fake_adb.mjs';
import { sameProcess, sessionRuns } from '../lib/session_rig.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

const OUT_LINES = ['INFO: fake scrcpy on the bench', 'INFO: Renderer: software'];
const SCENARIO = { scrcpy: [{ args_prefix: ['-s'], stdout: `${OUT_LINES.join('\n')}\n`, sleep: 60 }] };

const NAV_EN = ['Devices', 'Source', 'Video', 'Audio', 'Control', 'Recording', 'Window', 'More', 'Environment', 'Settings', 'About'];
const NAV_ZH = ['设备', '显示源', '视频', '音频', '控制', '录制', '窗口', '更多', '运行环境', '设置', '关于'];

// A loopback listener that only counts who connects: the proxy every HTTP client of the
// program is pointed at, so a request meant for elsewhere lands here instead of leaving.
async function proxyTrap() {
  const trap = { hits: [] };
  trap.server = net.createServer((sock) => {
    trap.hits.push(Date.now());
    sock.destroy();
  });
  await new Promise((resolve) => trap.server.listen(0, '127.0.0.1', resolve));
  trap.url = `http://127.0.0.1:${trap.server.address().port}`;
  trap.stop = () => new Promise((resolve) => trap.server.close(resolve));
  return trap;
}

// --- reading the page ---

const cardSel = (id) => `section[data-page="devices"] li[data-device-id="${id}"]`;
const previewSel = '[data-testid="command-preview"]';

// What the user reads on a card.
async function cardView(main, id) {
  return await main.evaluate((sel) => {
    const li = document.querySelector(sel);
    if (!li) return null;
    const text = (q) => li.querySelector(q)?.textContent.trim() ?? null;
    const connect = li.querySelector('.actions button');
    return {
      alias: text('.alias-text'),
      cid: text('.cid'),
      tag: text('.meta .tag'),
      status: text('.meta .status'),
      notes: [...li.querySelectorAll('.meta .dv-muted')].map((e) => e.textContent.trim()),
      error: text('.dv-error'),
      selected: li.classList.contains('sel'),
      connected: li.classList.contains('connected'),
      button: connect?.textContent.trim() ?? null,
      buttonDisabled: connect?.disabled ?? null,
    };
  }, cardSel(id));
}

// Waits until the card reads as `want` says (the listed keys only); returns the card.
async function cardReads(main, id, want, what) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await cardView(main, id);
      return last && Object.entries(want).every(([k, v]) => JSON.stringify(last[k]) === JSON.stringify(v)) && last;
    }, { what });
  } catch (e) {
    throw new Error(`${e.message}\ncard: ${JSON.stringify(last)}`);
  }
}

// The launch bar's preview as the user reads it, and its arguments (the bold parts).
const preview = (main) => main.evaluate((sel) => {
  const el = document.querySelector(sel);
  return { text: el.textContent, args: [...el.querySelectorAll('b')].map((b) => b.textContent) };
}, previewSel);

const shownOrder = (main) => main.evaluate(() =>
  [...document.querySelectorAll('section[data-page="devices"] ul.devices > li[data-device-id]')].map((li) => li.dataset.deviceId));

// The polite live region of the Devices page (an announcement repeated in a row carries a
// zero-width space so that it reads out again).
const announced = (main, text) => waitFor(
  () => main.evaluate((t) => document.querySelector('.devices-page [role="status"][aria-live="polite"]')?.textContent.replace(/\u200b/g, '') === t, text),
  { what: `the announcement "${text}"` },
);

const sidebarLabels = (main) => main.evaluate(() => [...document.querySelectorAll('nav.sidebar [data-nav] .label')].map((e) => e.textContent.trim()));

async function openPage(main, key) {
  await main.click(`nav.sidebar [data-nav="${key}"]`);
  await waitFor(() => main.evaluate((k) => !document.querySelector(`section[data-page="${k}"]`).hidden, key), { what: `the ${key} page` });
}

const dialogNamed = (main, name) => main.locator('[role="dialog"]', { has: main.locator('h2', { hasText: name }) });

test('a device is added, connected, watched, renamed, reordered and deleted from the pages', { skip: !hasFrontEnd && 'no front-end build', timeout: 240000 }, async () => {
  const adb = await FakeAdbServer.start();
  const trap = await proxyTrap();
  const home = await freshHome();
  const toolDir = path.join(fs.realpathSync(freshTempDir('pw-e2e-tools-')), 'scrcpy');
  await installFakeTools(toolDir, SCENARIO);
  await fsp.mkdir(home.folder, { recursive: true });
  await fsp.writeFile(path.join(home.folder, 'config.json'), JSON.stringify({ devices: [], scrcpyDir: toolDir, ui: { language: 'en' } }));
  const proxies = Object.fromEntries(['HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY'].flatMap((k) => [[k, trap.url], [k.toLowerCase(), trap.url]]));
  // The device's port: nothing listens there, and nothing of the program needs to.
  const port = await freePort();
  const cid = `127.0.0.1:${port}`;
  let app;
  let scrcpy = null;
  try {
    app = await App.launch(display, home, { extraEnv: { ADB_SERVER_SOCKET: adb.socketSpec, ...proxies } });
    const main = await app.page('index.html');
    const config = async () => {
      const r = await app.invoke(main, 'get_config');
      assert.equal(r.ok, true, JSON.stringify(r.value));
      return r.value;
    };
    // Every peer of the program and of what it started is on loopback, at each point it is
    // asked; the tracking connection to the fake adb server shows the check sees its sockets.
    const onLoopback = async (when) => {
      const peers = await socketPeers(app.proc.pid);
      assert.deepEqual(peers.filter((p) => !p.loopback), [], `sockets outside loopback ${when}`);
      assert.ok(peers.some((p) => p.remote === `127.0.0.1:${adb.port}`), `no connection to the adb server ${when}: ${JSON.stringify(peers)}`);
    };
    await waitFor(() => adb.requests.includes('host:track-devices'), { what: 'the status thread to track devices' });
    await waitFor(() => main.evaluate(() => document.querySelector('section[data-page="devices"] .empty')?.textContent.startsWith('No devices yet')), { what: 'the empty Devices page' });
    assert.equal(await main.textContent(previewSel), 'Select a device to see the command');

    // --- add by address ---
    await main.click('section[data-page="devices"] .tools button:has-text("Add device")');
    const add = dialogNamed(main, 'Add device');
    await add.waitFor();
    await add.locator('[role="tab"]:has-text("Manual")').click();
    await waitFor(() => add.locator('[role="tab"]:has-text("Manual")').getAttribute('aria-selected').then((v) => v === 'true'), { what: 'the Manual tab' });
    await add.getByLabel('Alias (optional)').fill('Desk phone');
    await add.locator('#add-ip').fill('127.0.0.1');
    await add.getByLabel('Port', { exact: true }).fill(String(port));
    await add.locator('button:has-text("Save device")').click();
    await add.waitFor({ state: 'detached' });

    const saved = await waitFor(async () => (await config()).devices.find((d) => d.alias === 'Desk phone'), { what: 'the saved device' });
    assert.deepEqual([saved.kind, saved.ip, saved.port, saved.serial, saved.connectionId], ['wifi', '127.0.0.1', port, '', cid]);
    const id = saved.id;
    // Not listed by adb yet: offline, and as a wifi device one that may try to connect. The new
    // device is the selected one, so the launch bar shows its command.
    await cardReads(main, id, { alias: 'Desk phone', cid, tag: 'WiFi', status: 'Offline', notes: ['Can try to connect'], selected: true, button: 'Connect' }, 'the new card, offline');
    const first = await preview(main);
    assert.ok(first.text.startsWith(`scrcpy -s ${cid} `), `preview: ${first.text}`);
    await onLoopback('after the device was added');

    // --- adb lists it as ready ---
    adb.setDevices([[cid, 'device']]);
    await cardReads(main, id, { status: 'Online', notes: [], button: 'Connect', buttonDisabled: false }, 'the card online');
    await waitFor(() => main.evaluate(() => document.querySelector('.topbar .devices-pill')?.textContent.trim() === '1 device · 1 online · 0 connected'), { what: 'the device pill with one online' });

    // --- a parameter page changes the preview ---
    assert.ok(!first.args.some((a) => a.startsWith('-m ') || a.startsWith('--max-size')), `no size limit yet: ${first.text}`);
    await openPage(main, 'video');
    const maxSize = main.locator('section[data-page="video"] [data-field="maxSize"]');
    assert.equal(await maxSize.locator('.range-value').textContent(), 'Auto');
    await maxSize.locator('input[type="range"]').focus();
    await main.keyboard.press('ArrowRight');
    await main.keyboard.press('ArrowRight');
    await waitFor(async () => (await maxSize.locator('.range-value').textContent()) === '128 px', { what: 'the slider at 128 px' });
    // The size is one argument with the space inside, as scrcpy's short option takes it.
    const sized = await waitFor(async () => {
      const p = await preview(main);
      return p.args.includes('-m 128') && p;
    }, { what: 'the preview with -m 128' });
    // Only the size was added; the rest of the command stayed as it was.
    assert.deepEqual(sized.args.filter((a) => a !== '-m 128'), first.args);
    await openPage(main, 'devices');

    // --- connect from the card ---
    await main.click(`${cardSel(id)} .actions button:has-text("Connect")`);
    await cardReads(main, id, { status: 'Connected', connected: true, button: 'Disconnect' }, 'the card connected');
    const [run] = await waitFor(async () => {
      const runs = await sessionRuns(toolDir);
      return runs.length > 0 && runs;
    }, { what: 'the fake scrcpy to log its run' });
    scrcpy = { pid: run.pid, seen: await procInfo(run.pid) };
    const [session] = (await app.invoke(main, 'list_sessions', {})).value;
    // The program adds the window position only when it placed the window.
    const placed = session.arranged ? [`--window-x=${session.windowX}`, `--window-y=${session.windowY}`] : [];
    assert.deepEqual(run.argv, ['-s', cid, ...sized.args, ...placed], 'scrcpy got the previewed command');
    assert.equal((await preview(main)).text, sized.text, 'the preview stays as it was');
    assert.equal(await main.getAttribute('.launchbar button.entry', 'aria-label'), 'Disconnect Desk phone');
    await waitFor(() => main.evaluate(() => document.querySelector('.topbar .devices-pill')?.textContent.trim() === '1 device · 1 online · 1 connected'), { what: 'the device pill with one connected' });
    // The adb runs of the launch addressed the device, and no "connect" went anywhere else.
    const adbRuns = (await fakeRuns(toolDir)).filter((r) => r.tool === 'adb');
    for (const r of adbRuns) {
      if (r.argv[0] === '-s') assert.equal(r.argv[1], cid, `adb run ${JSON.stringify(r.argv)}`);
      if (r.argv[0] === 'connect') assert.equal(r.argv[1], cid, `adb run ${JSON.stringify(r.argv)}`);
    }
    await onLoopback('while the session runs');

    // --- its output on the Settings page ---
    // The page is created at its first visit, after the session's output was captured: the
    // panel must still show it.
    await waitFor(async () => {
      const log = await app.invoke(main, 'get_session_log', { sessionId: session.id });
      return log.ok && OUT_LINES.every((l) => log.value.split('\n').includes(l));
    }, { what: 'the output captured by the back end' });
    assert.equal(await main.evaluate(() => document.querySelector('section[data-page="settings"]').childElementCount), 0, 'the Settings page is not created before its first visit');
    await openPage(main, 'settings');
    const row = main.locator('section[data-page="settings"] .sessions li');
    await waitFor(async () => (await row.count()) === 1 && (await row.locator('.session').textContent()).includes(`Running · PID ${run.pid}`), { what: 'the running session row' });
    assert.equal(await row.locator('.alias').textContent(), 'Desk phone');
    const outputText = () => main.textContent('section[data-page="settings"] pre.output');
    await waitFor(async () => {
      const lines = (await outputText()).split('\n');
      return OUT_LINES.every((l) => lines.includes(l));
    }, { what: 'the fake scrcpy output on the Settings page' });
    assert.ok(sameProcess(await procInfo(run.pid), scrcpy.seen), 'the output showed while scrcpy still ran');

    // --- disconnect from the card; the row says the session ended ---
    await openPage(main, 'devices');
    await main.click(`${cardSel(id)} .actions button:has-text("Disconnect")`);
    await cardReads(main, id, { status: 'Online', connected: false, button: 'Connect' }, 'the card online again');
    await waitFor(async () => !sameProcess(await procInfo(run.pid), scrcpy.seen), { what: 'the fake scrcpy to end' });
    await openPage(main, 'settings');
    await waitFor(async () => (await row.locator('.session').textContent()).includes('Ended · exit code -1'), { what: 'the ended session row' });
    await waitFor(async () => (await outputText()).split('\n').includes('[会话结束] scrcpy 已退出，退出码 -1'), { what: 'the end line in the output' });
    await openPage(main, 'devices');

    // --- rename in place: an empty alias is refused, a new one saved ---
    const rename = async (typed) => {
      await main.click(`${cardSel(id)} button[aria-label^="Rename "]`);
      const input = main.locator(`${cardSel(id)} input.rename`);
      await input.waitFor();
      // Focused with the alias selected: typing replaces it.
      assert.deepEqual(await input.evaluate((el) => [document.activeElement === el, el.selectionStart, el.selectionEnd, el.value.length]), [true, 0, (await input.inputValue()).length, (await input.inputValue()).length]);
      await main.keyboard.type(typed);
      await main.keyboard.press('Enter');
      await input.waitFor({ state: 'detached' });
    };
    await rename('   ');
    await cardReads(main, id, { alias: 'Desk phone', error: 'Alias cannot be empty' }, 'the empty-alias error');
    await rename('Bench phone');
    await cardReads(main, id, { alias: 'Bench phone', error: null }, 'the renamed card');
    assert.equal((await config()).devices.find((d) => d.id === id).alias, 'Bench phone');
    assert.equal(await main.getAttribute('.launchbar button.entry', 'aria-label'), 'Connect Bench phone');

    // --- a second device (USB), then the first moved below it from the keyboard ---
    await main.click('section[data-page="devices"] .tools button:has-text("Add device")');
    await add.waitFor();
    assert.equal(await add.locator('[role="tab"][aria-selected="true"]').textContent().then((s) => s.trim()), 'USB (serial)', 'each opening starts on USB');
    await add.getByLabel('Alias (optional)').fill('Spare tablet');
    await add.locator('#add-serial').fill('E2E-SPARE');
    await add.locator('button:has-text("Save device")').click();
    await add.waitFor({ state: 'detached' });
    const spare = await waitFor(async () => (await config()).devices.find((d) => d.alias === 'Spare tablet'), { what: 'the second device' });
    await cardReads(main, spare.id, { alias: 'Spare tablet', cid: 'E2E-SPARE', tag: 'USB', status: 'Offline', selected: true }, 'the second card');
    assert.equal((await cardView(main, id)).selected, false, 'one device is selected at a time');
    assert.deepEqual(await shownOrder(main), [id, spare.id]);

    const handle = main.locator(`${cardSel(id)} button.handle`);
    assert.equal(await handle.getAttribute('aria-label'), 'Drag to reorder "Bench phone"; or press Space, use the arrow keys, then press Space');
    await handle.focus();
    // Escape puts a card that was moved back where it was.
    await main.keyboard.press('Space');
    await announced(main, 'Picked up "Bench phone"; use the up and down arrow keys');
    await main.keyboard.press('ArrowDown');
    await waitFor(async () => (await shownOrder(main)).join() === [spare.id, id].join(), { what: 'the card moved while held' });
    await main.keyboard.press('Escape');
    await announced(main, 'Reorder cancelled');
    assert.deepEqual(await shownOrder(main), [id, spare.id], 'the cancelled move is undone');
    await main.keyboard.press('Space');
    await announced(main, 'Picked up "Bench phone"; use the up and down arrow keys');
    await main.keyboard.press('ArrowDown');
    await announced(main, '"Bench phone" moved to position 2 of 2');
    assert.deepEqual(await shownOrder(main), [spare.id, id], 'the card moved while held');
    await main.keyboard.press('Space');
    await announced(main, '"Bench phone" is now at position 2 of 2');
    const list = await waitFor(async () => {
      const l = (await config()).deviceList;
      return l.manualOrder.join() === [spare.id, id].join() && l;
    }, { what: 'the saved order' });
    assert.equal(list.sortMode, 'manual');
    assert.deepEqual(await shownOrder(main), [spare.id, id]);
    await waitFor(() => handle.evaluate((el) => document.activeElement === el), { what: 'the focus back on the handle' });

    // --- delete the first device through its dialog ---
    await main.click(`${cardSel(id)} .main .cid-row`);
    await cardReads(main, id, { selected: true }, 'the first card selected');
    await main.click(`${cardSel(id)} .actions button[aria-label="Delete"]`);
    const del = dialogNamed(main, 'Delete device?');
    await del.waitFor();
    assert.equal((await del.locator('.text').textContent()).trim(), `This removes the record for "Bench phone" (${cid}) and also clears its device parameters. This cannot be undone.`);
    assert.equal(await del.locator('.text strong').textContent(), 'also clears its device parameters');
    await del.locator('footer button:has-text("Delete")').click();
    await del.waitFor({ state: 'detached' });
    await waitFor(async () => (await cardView(main, id)) === null, { what: 'the card to go' });
    assert.deepEqual((await config()).devices.map((d) => d.id), [spare.id]);
    assert.equal(await main.textContent(previewSel), 'Select a device to see the command', 'the deleted device is no longer selected');
    await onLoopback('after the delete');

    // --- another language: the page follows the saved ui.language when it loads ---
    // The page's own saves (the slider) are in first, so this save does not undo them.
    const cfg = await waitFor(async () => {
      const c = await config();
      return c.defaults.video.maxSize === 128 && c;
    }, { what: 'the size limit saved' });
    assert.deepEqual(await sidebarLabels(main), NAV_EN);
    cfg.ui.language = 'zh';
    const savedLang = await app.invoke(main, 'save_config', { config: cfg });
    assert.equal(savedLang.ok, true, JSON.stringify(savedLang.value));
    await main.reload();
    await waitFor(async () => JSON.stringify(await sidebarLabels(main)) === JSON.stringify(NAV_ZH), { what: 'the sidebar in Chinese' });
    assert.equal(await main.textContent('.topbar h1.title'), '设备');
    await cardReads(main, spare.id, { alias: 'Spare tablet', status: '离线', notes: ['不可连接'], button: '连接' }, 'the remaining card in Chinese');
    assert.equal(await main.evaluate(() => document.documentElement.lang), 'zh-CN');

    await onLoopback('at the end');
    assert.deepEqual(trap.hits, [], 'nothing went through a proxy');
    // The adb server was only asked what it answers (no connect to another host through it).
    const known = new Set(['host:version', 'host:devices', 'host:track-devices', 'host:mdns:services']);
    assert.deepEqual(adb.requests.filter((r) => !known.has(r)), [], 'requests the fake adb server does not know');
  } finally {
    await app?.stop();
    await adb.stop();
    await trap.stop();
    if (scrcpy?.seen && sameProcess(await procInfo(scrcpy.pid), scrcpy.seen)) {
      try {
        process.kill(scrcpy.pid, 'SIGKILL');
      } catch {}
    }
  }
});
