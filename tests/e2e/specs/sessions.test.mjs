// A mirroring session in the real program, from connect to disconnect: the scrcpy it starts (the
// repository's fake, in a scrcpy folder of the test's own) gets the argument list, folder and
// environment the launch promises, its output reaches the session log while it still runs, the
// windows hear "session-changed" and the device's status follow the session, and disconnecting
// ends the child and reaps it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Display, distFiles, logLines, openFiles, procInfo, shutdown, waitFor } from '../lib/harness.mjs';
import { DEVICE, SERIAL, sameProcess, sessionRuns, startSessionRig } from '../lib/session_rig.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

const ARGS = ['--max-size=1024', '--no-audio'];
// What the fake scrcpy prints before it sleeps; the first line ends in "\r\n" as on a console.
const OUT_LINES = ['INFO: fake scrcpy mirroring E2E123', 'INFO: Renderer: software'];
const ERR_LINE = 'WARN: fake demuxer note';
const SCENARIO = {
  scrcpy: [{
    args_prefix: ['-s'],
    stdout: `${OUT_LINES[0]}\r\n${OUT_LINES[1]}\n`,
    stderr: `${ERR_LINE}\n`,
    sleep: 60,
  }],
};

const SESSION_INFO_KEYS = [
  'id', 'deviceId', 'alias', 'connectionId', 'pid', 'startedAt', 'command', 'virtualDisplay',
  'arranged', 'arrangeSkip', 'slot', 'windowX', 'windowY', 'slotReused', 'running', 'exitCode',
  'logLines',
];

const startRig = () => startSessionRig(display, { scenario: SCENARIO });

test('a session runs the fake scrcpy as asked, logs its output, follows the device status and ends reaped', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const rig = await startRig();
  const { app, home, main, toolDir, invoke, statusEvent, sessionEvent } = rig;
  try {
    const idle = await statusEvent('idle');

    // --- connect ---
    const connect = await invoke('connect_device', { request: { deviceId: DEVICE.id, args: ARGS } });
    assert.equal(connect.ok, true, `connect_device failed: ${JSON.stringify(connect.value)}`);
    const result = connect.value;
    assert.deepEqual(Object.keys(result), ['outcomes', 'sessions', 'degraded', 'warning']);
    assert.deepEqual(result.outcomes, [{ deviceId: DEVICE.id, alias: DEVICE.alias, ok: true, error: null, warning: null }]);
    assert.equal(result.degraded, false);
    assert.equal(result.warning, null);
    assert.equal(result.sessions.length, 1);
    const session = result.sessions[0];
    assert.deepEqual(Object.keys(session), SESSION_INFO_KEYS);
    assert.equal(session.id, `${DEVICE.id}#${session.pid}@${session.startedAt}`);
    assert.equal(session.deviceId, DEVICE.id);
    assert.equal(session.alias, DEVICE.alias);
    assert.equal(session.connectionId, SERIAL);
    assert.equal(session.virtualDisplay, false);
    assert.equal(session.running, true);
    assert.equal(session.exitCode, null);
    // The window position is the program's to add, and only when it placed the window.
    const placed = session.arranged ? [`--window-x=${session.windowX}`, `--window-y=${session.windowY}`] : [];
    if (!session.arranged) assert.deepEqual([session.windowX, session.windowY], [null, null]);
    const argv = ['-s', SERIAL, ...ARGS, ...placed];
    assert.equal(session.command, ['scrcpy', ...argv].join(' '));

    // The fake scrcpy ran once, as the session says, in the scrcpy folder with its adb.
    const run = await rig.scrcpyRun();
    const started = rig.started;
    assert.equal(run.pid, session.pid, 'the session records the pid of the scrcpy that ran');
    assert.deepEqual(run.argv, argv);
    assert.equal(run.cwd, toolDir);
    assert.equal(run.env.ADB, path.join(toolDir, 'adb'));
    // The folder, then the program's own PATH; an interpreter's launcher (pyenv) may put its own
    // entries in front of what the program gave, so only the end is the program's.
    assert.ok(run.env.PATH.endsWith(`${toolDir}:${process.env.PATH}`), `PATH was ${run.env.PATH}`);
    assert.equal(run.stdio[0]?.path, '/dev/null', 'standard input comes from the null device');
    for (const s of run.stdio.slice(1)) assert.match(s?.path ?? '', /^pipe:/, 'standard output and error are piped');
    assert.notEqual(started.seen, null, 'the fake scrcpy runs while its session does');
    assert.equal(started.seen.ppid, app.proc.pid, 'the program itself is the parent of scrcpy');
    assert.match(started.seen.sigBlk, /^0+$/, 'scrcpy starts with no signal blocked');

    await sessionEvent(session.id, true);
    const connected = await statusEvent('connected', idle.statusSequence);

    // The output arrives while scrcpy still runs (it sleeps after printing), stderr too.
    const log = await waitFor(async () => {
      const r = await app.invoke(main, 'get_session_log', { sessionId: session.id });
      return r.ok && [...OUT_LINES, ERR_LINE].every((l) => r.value.split('\n').includes(l)) && r.value;
    }, { what: 'the fake scrcpy output in get_session_log' });
    assert.ok(sameProcess(await procInfo(started.pid), started.seen), 'the output was read before scrcpy ended');
    const lines = log.split('\n');
    assert.ok(lines.includes(`[会话启动] pid=${session.pid} 命令：${session.command}`), `no launch line in:\n${log}`);
    assert.ok(lines.every((l) => !l.endsWith('\r')), 'line ends are removed whole');
    const dayLog = await logLines(home);
    for (const l of [...OUT_LINES, ERR_LINE])
      assert.ok(dayLog.some((d) => d.endsWith(`[INFO] [session ${DEVICE.alias}] ${l}`)), `"${l}" is not in the day's log`);

    // --- disconnect ---
    const disconnect = await invoke('disconnect_device', { deviceId: DEVICE.id });
    assert.equal(disconnect.ok, true, `disconnect_device failed: ${JSON.stringify(disconnect.value)}`);
    const ended = disconnect.value.find((s) => s.id === session.id);
    assert.ok(ended, 'the ended session is still listed');
    assert.equal(ended.running, false);
    // The fake does not handle SIGTERM, so the signal ends it: the exit code of a signal.
    assert.equal(ended.exitCode, -1);
    const endLog = await invoke('get_session_log', { sessionId: session.id });
    assert.ok(endLog.value.split('\n').includes('[会话结束] scrcpy 已退出，退出码 -1'), `no end line in:\n${endLog.value}`);
    // SIGTERM was enough; the forced kill after the grace period was not needed (its line would
    // be written before disconnect_device answers).
    const forced = `pid=${session.pid} 优雅结束未在限期内生效，改为强制终止`;
    assert.ok(!(await logLines(home)).some((l) => l.endsWith(forced)), 'scrcpy needed the forced kill');

    await sessionEvent(session.id, false);
    await statusEvent('idle', connected.statusSequence);
    const listed = await invoke('list_sessions', {});
    assert.deepEqual(listed.value.map((s) => [s.id, s.running, s.exitCode]), [[session.id, false, -1]]);

    // The child is gone and reaped: no process, and no zombie, under its pid.
    await waitFor(async () => !sameProcess(await procInfo(started.pid), started.seen), {
      what: `the fake scrcpy (pid ${started.pid}) to be gone and reaped`,
      timeoutMs: 10000,
    });
    assert.equal((await sessionRuns(toolDir)).length, 1, 'scrcpy was started once');
  } finally {
    await rig.close();
  }
});

test('a session still running when the program exits is ended with it', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const rig = await startRig();
  try {
    await rig.statusEvent('idle');
    const connect = await rig.invoke('connect_device', { request: { deviceId: DEVICE.id, args: ARGS } });
    assert.equal(connect.ok, true, `connect_device failed: ${JSON.stringify(connect.value)}`);
    await rig.scrcpyRun();
    assert.notEqual(rig.started.seen, null, 'the fake scrcpy runs while its session does');

    // The program's own exit path (SIGTERM, as from closing the window) stops the session first.
    assert.deepEqual(await rig.app.stop(), { code: 0, signal: null });
    await waitFor(async () => !sameProcess(await procInfo(rig.started.pid), rig.started.seen), {
      what: `the fake scrcpy (pid ${rig.started.pid}) to end with the program`,
      timeoutMs: 10000,
    });
  } finally {
    await rig.close();
  }
});

// scrcpy is an outside program: it must not hold the program's sockets, pipes and files, or a
// closed connection stays open in it (the DevTools client's close then waits for its time-out)
// and a port stays bound while it runs. Descriptors this test process passes down itself are not
// the program's and are left out.
test('the scrcpy of a session holds none of the program\'s own descriptors', {
  skip: !hasFrontEnd && 'no front-end build',
}, async () => {
  const rig = await startRig();
  try {
    await rig.statusEvent('idle');
    const connect = await rig.invoke('connect_device', { request: { deviceId: DEVICE.id, args: ARGS } });
    assert.equal(connect.ok, true, `connect_device failed: ${JSON.stringify(connect.value)}`);
    const run = await rig.scrcpyRun();
    assert.notEqual(rig.started.seen, null, 'the fake scrcpy runs while its session does');
    const ambient = new Set((await openFiles(process.pid)).map((f) => f.target));
    const held = (await openFiles(run.pid)).filter((f) => f.fd > 2 && !ambient.has(f.target));
    assert.deepEqual(held, [], `scrcpy holds descriptors of the program:\n${held.map((f) => `${f.fd} -> ${f.target}`).join('\n')}`);
  } finally {
    await rig.close();
  }
});
