'use strict';
// The module's argument checks, which come before any pipe or process and
// so run under the Linux node: each refused call throws at once with its
// code, and nothing is started.
//   [QORL_NODE_MODULE=DIR] node --test module_test.js
const assert = require('node:assert/strict');
const path = require('node:path');
const test = require('node:test');

const modulePath = process.env.QORL_NODE_MODULE || path.join(__dirname, '..', '..', '..', 'clients', 'node');
const { openTunnel, checkConfig } = require(modulePath);

const CONFIG = '{"inbounds":[]}';
const neverCalled = () => assert.fail('the worker was started');

test('openTunnel refuses bad options with Node-style codes', () => {
  const cases = [
    [undefined, 'ERR_INVALID_ARG_TYPE'],
    ['config', 'ERR_INVALID_ARG_TYPE'],
    [{}, 'ERR_INVALID_ARG_TYPE'],
    [{ config: 5 }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: '' }, 'ERR_OUT_OF_RANGE'],
    [{ config: '{}\0' }, 'ERR_INVALID_ARG_VALUE'],
    [{ config: CONFIG, geoip: Buffer.alloc(33554433) }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, geosite: 'x'.repeat(33554433) }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, statusTimeLimit: 5 }, 'ERR_INVALID_ARG_VALUE'],
    [{ config: CONFIG, statusTimeLimitMs: 0 }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, statusTimeLimitMs: -1 }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, statusTimeLimitMs: NaN }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, connectTimeLimitMs: Infinity }, 'ERR_OUT_OF_RANGE'],
    // setTimeout would fire a longer delay at once
    [{ config: CONFIG, connectTimeLimitMs: 2 ** 31 }, 'ERR_OUT_OF_RANGE'],
    [{ config: CONFIG, statusTimeLimitMs: '5000' }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, signal: {} }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, startWorker: 'qorl-elevate.exe' }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, onEvent: true }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, workerPath: 1 }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, checkerPath: {} }, 'ERR_INVALID_ARG_TYPE'],
    [{ config: CONFIG, writeRequest: 1 }, 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [index, [options, code]] of cases.entries()) {
    const withStart = options && typeof options === 'object' && !('startWorker' in options)
      ? { ...options, startWorker: neverCalled } : options;
    assert.throws(() => openTunnel(withStart), (error) => {
      assert.equal(error.code, code, 'case ' + index);
      assert.ok(error instanceof (code === 'ERR_OUT_OF_RANGE' ? RangeError : TypeError), code);
      return true;
    });
  }
});

test('openTunnel takes the largest time limit and undefined options', async () => {
  const abort = new AbortController();
  abort.abort();
  const options = { config: CONFIG, statusTimeLimitMs: 2 ** 31 - 1, connectTimeLimitMs: 0.5, geoip: undefined };
  await assert.rejects(openTunnel({ ...options, signal: abort.signal, startWorker: neverCalled }), { name: 'AbortError' });
});

test('an aborted signal rejects before anything is started', async () => {
  const abort = new AbortController();
  abort.abort(new Error('the user quit'));
  await assert.rejects(openTunnel({ config: CONFIG, signal: abort.signal, startWorker: neverCalled }), (error) => {
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.cause.message, 'the user quit');
    return true;
  });
});

test('checkConfig refuses bad arguments', () => {
  assert.throws(() => checkConfig(5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => checkConfig(undefined), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => checkConfig(CONFIG, null), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => checkConfig(CONFIG, { checker: 'x' }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => checkConfig(CONFIG, { checkerPath: 5 }), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('checkConfig rejects with its code when the checker cannot run', async () => {
  await assert.rejects(checkConfig(CONFIG, { checkerPath: path.join(__dirname, 'no-such-checker.exe') }),
    { code: 'ERR_QORL_CHECK_FAILED' });
});

// Off Windows the pipe is a Unix socket in the current folder: keep it out of
// the build tree.
const os = require('node:os');
const fs = require('node:fs');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qorl-module-test-'));
process.chdir(scratch);
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A program of the module's that is a shell script here: prints FILE.out to
// standard output and FILE.err to standard error, records its arguments in
// FILE.args and exits with the status in FILE.status.
function standIn(name, { out = '', err = '', status = 0 } = {}) {
  const dir = fs.mkdtempSync(path.join(scratch, 'bin-'));
  const file = path.join(dir, name);
  fs.writeFileSync(file + '.out', out);
  fs.writeFileSync(file + '.err', err);
  fs.writeFileSync(file + '.status', String(status));
  fs.writeFileSync(file, '#!/bin/sh\nprintf "%s\\n" "$@" >"$0.args"\ncat "$0.out"\ncat "$0.err" >&2\nexit $(cat "$0.status")\n',
    { mode: 0o755 });
  return { dir, file, args: () => fs.readFileSync(file + '.args', 'utf8').split('\n').slice(0, -1) };
}

const abortedSignal = () => {
  const abort = new AbortController();
  abort.abort();
  return abort.signal;
};

test('program paths must be absolute, and empty is not the default', (t) => {
  // The rule on Windows, seen from here: the check reads the platform at the call.
  const platform = Object.getOwnPropertyDescriptor(process, 'platform');
  t.after(() => Object.defineProperty(process, 'platform', platform));
  const cases = [
    ['linux', '', false], ['linux', 'qorl-worker.exe', false], ['linux', '/opt/qorl/qorl-worker.exe', true],
    ['win32', '', false], ['win32', 'C:qorl-worker.exe', false], ['win32', '\\QORL\\qorl-worker.exe', false],
    ['win32', '/QORL/qorl-worker.exe', false], ['win32', 'app\\qorl-worker.exe', false], ['win32', 'C:\\x\0y', false],
    ['win32', 'C:\\QORL\\qorl-worker.exe', true], ['win32', 'c:/QORL/qorl-worker.exe', true],
    ['win32', '\\\\server\\share\\qorl-worker.exe', true], ['win32', '\\\\?\\C:\\QORL\\qorl-worker.exe', true],
  ];
  for (const [name, file, absolute] of cases) {
    Object.defineProperty(process, 'platform', { value: name });
    for (const option of ['workerPath', 'checkerPath']) {
      const call = () => openTunnel({ config: CONFIG, [option]: file, signal: abortedSignal(), startWorker: neverCalled });
      if (absolute) {
        call().catch(() => {});   // on to the aborted signal
      } else {
        assert.throws(call, { code: 'ERR_INVALID_ARG_VALUE' }, name + ' ' + option + ' ' + JSON.stringify(file));
      }
    }
    if (!absolute) assert.throws(() => checkConfig(CONFIG, { checkerPath: file }), { code: 'ERR_INVALID_ARG_VALUE' });
    if (!absolute) assert.throws(() => checkInstall({ installCheckPath: file }), { code: 'ERR_INVALID_ARG_VALUE' });
    if (!absolute) assert.throws(() => identify({ workerPath: file }), { code: 'ERR_INVALID_ARG_VALUE' });
  }
});

const { checkInstall, identify, defaultStartWorker, isQorlError, ERR_QORL_TUNNEL_OPEN, ERR_QORL_SPAWN_FAILED,
  ERR_QORL_INSTALL_CHECK_FAILED, ERR_QORL_IDENTIFY_FAILED } = require(modulePath);

// Opens with a start function that starts nothing and says so; resolves to
// what it received and the tunnel. Off Windows the native pipe cannot load,
// so the runs here take Node's own.
async function openWith(options, started = undefined) {
  const received = [];
  const tunnel = await openTunnel({
    config: CONFIG,
    unprotectedPipe: true,
    startWorker: (...args) => {
      received.push(args);
      return started;
    },
    ...options,
  });
  return { tunnel, received };
}

test('parentWindow reaches the start function in decimal', async () => {
  const handle8 = Buffer.alloc(8);
  handle8.writeBigUInt64LE(0x120abcn);
  const inside = new Uint8Array(12);
  inside.set([1, 0, 0, 0], 8);   // a view with an offset
  const cases = [
    [undefined, null],
    [handle8, '1182396'],
    [Buffer.alloc(8, 0xff), '18446744073709551615'],
    [Buffer.from([0x34, 0x12, 0, 0]), '4660'],
    [inside.subarray(8), '1'],
  ];
  for (const [parentWindow, decimal] of cases) {
    const { tunnel, received } = await openWith({ parentWindow, connectTimeLimitMs: 1 });
    assert.equal(tunnel.result, 'timeout');
    await tunnel.ended;
    assert.deepEqual(received[0][2], { parentWindow: decimal });
    assert.deepEqual(received[0][1].slice(0, 1), ['--worker-win-tun-v1']);
  }
  const refused = [
    [Buffer.alloc(0), 'ERR_INVALID_ARG_VALUE'], [Buffer.alloc(7, 1), 'ERR_INVALID_ARG_VALUE'],
    [Buffer.alloc(16, 1), 'ERR_INVALID_ARG_VALUE'], [Buffer.alloc(8), 'ERR_INVALID_ARG_VALUE'],
    [Buffer.alloc(4), 'ERR_INVALID_ARG_VALUE'], [0x120abc, 'ERR_INVALID_ARG_TYPE'], ['1182396', 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [parentWindow, code] of refused)
    assert.throws(() => openTunnel({ config: CONFIG, parentWindow, startWorker: neverCalled }), { code });
});

test('after a time-out or an abort, the awaited promise frees the slot', async () => {
  // Started nothing, and no exit status to wait for: the run ends with the pipe.
  const first = openWith({ connectTimeLimitMs: 50 });
  const busy = await openTunnel({ config: CONFIG, startWorker: neverCalled }).catch((error) => error);
  assert.equal(busy.code, ERR_QORL_TUNNEL_OPEN);
  assert.ok(isQorlError(busy));
  const { tunnel } = await first;
  assert.equal(tunnel.result, 'timeout');
  // The open tunnel's end, as an AbortError's `ended` gives the aborted run's.
  assert.deepEqual(await busy.ended, { exitCode: null, closedBy: 'application' });
  assert.deepEqual(await busy.ended, await tunnel.ended);
  const again = await openWith({ connectTimeLimitMs: 50 });
  assert.equal(again.tunnel.result, 'timeout');
  await again.tunnel.ended;

  const abort = new AbortController();
  const aborted = await openTunnel({
    config: CONFIG, unprotectedPipe: true, signal: abort.signal, startWorker: () => { setImmediate(() => abort.abort()); },
  }).catch((error) => error);
  assert.equal(aborted.name, 'AbortError');
  assert.deepEqual(await aborted.ended, { exitCode: null, closedBy: 'application' });
  const after = await openWith({ connectTimeLimitMs: 50 });
  assert.equal(after.tunnel.result, 'timeout');
  await after.tunnel.ended;
  // Aborted at the call: nothing was started, nothing to wait for.
  const early = await openTunnel({ config: CONFIG, signal: abortedSignal() }).catch((error) => error);
  assert.deepEqual(await early.ended, { exitCode: null, closedBy: 'none' });
});

test('no timer of the module keeps the process while the exit status is awaited', async () => {
  const timers = () => process.getActiveResourcesInfo().filter((name) => name === 'Timeout').length;
  const before = timers();
  // An exit status that has not come: `exited` waits up to 15 s for it, unref'd.
  let exit;
  const { tunnel } = await openWith({ connectTimeLimitMs: 50 }, { exited: new Promise((resolve) => { exit = resolve; }) });
  assert.equal(tunnel.result, 'timeout');
  assert.equal(timers(), before);
  exit(0);
  assert.deepEqual(await tunnel.ended, { exitCode: 0, closedBy: 'application' });
  assert.equal(timers(), before);
});

test('the helper\'s failures, from its exit status and standard error', async () => {
  const cases = [
    { status: 71, err: 'qorl-elevate: ShellExecuteExW failed (error 1260)\n', result: 'spawn-failed', winError: 1260,
      line: 'qorl-elevate: ShellExecuteExW failed (error 1260)' },
    { status: 71, err: 'qorl-elevate: CoInitializeEx failed (error 2147942405)\r\n', result: 'spawn-failed',
      winError: 2147942405, line: 'qorl-elevate: CoInitializeEx failed (error 2147942405)' },
    { status: 71, err: '', result: 'spawn-failed', winError: null, line: null },
    { status: 71, err: 'x'.repeat(10000), result: 'spawn-failed', winError: null, line: null, stderrLength: 4096 },
    { status: 77, err: 'qorl-elevate: the elevation prompt was declined\n', result: 'elevation-declined' },
    { status: 64, err: 'usage: qorl-elevate.exe --worker-win-tun-v1 PID:KEY [WINDOW]\n', result: 'exited' },
    // The worker's own refusal, through the helper: a worker did run.
    { status: 65, err: '', result: 'exited', closedBy: 'worker' },
  ];
  for (const expected of cases) {
    const helper = standIn('qorl-elevate.exe', expected);
    const tunnel = await openTunnel({
      config: CONFIG, unprotectedPipe: true, workerPath: path.join(helper.dir, 'qorl-worker.exe'),
      parentWindow: Buffer.from([7, 0, 0, 0]),
    });
    assert.equal(tunnel.result, expected.result, expected.err);
    assert.equal(tunnel.exitCode, expected.status);
    const args = helper.args();
    assert.equal(args.length, 3);
    assert.match(args[1], /^\d+:[0-9a-f]{32}$/);
    assert.equal(args[2], '7');
    // Every other status is the helper's own: no worker was started.
    assert.deepEqual(await tunnel.ended, { exitCode: expected.status, closedBy: expected.closedBy ?? 'none' });
    if (expected.result !== 'spawn-failed') {
      assert.ok(!('error' in tunnel));
      continue;
    }
    assert.equal(tunnel.error.code, ERR_QORL_SPAWN_FAILED);
    assert.equal(tunnel.error.winError, expected.winError);
    assert.equal(tunnel.error.helperMessage, expected.line);
    assert.equal(tunnel.error.stderr.length, expected.stderrLength ?? expected.err.length);
    if (expected.line) assert.ok(tunnel.error.message.endsWith(expected.line), tunnel.error.message);
  }
});

test('defaultStartWorker passes no window to the worker itself', () => {
  const worker = standIn('qorl-worker.exe');
  const child = defaultStartWorker(worker.file, ['--worker-win-tun-v1', '4:' + 'a'.repeat(32)], { parentWindow: '7' });
  return new Promise((resolve) => child.on('exit', resolve)).then(() =>
    assert.deepEqual(worker.args(), ['--worker-win-tun-v1', '4:' + 'a'.repeat(32)]));
});

test('checkInstall gives the findings, and rejects any other answer', async () => {
  const good = '{"path":"C:\\\\Program Files\\\\QORL","passed":true}\n{"path":"C:\\\\Program Files\\\\QORL\\\\qorl.exe","passed":true}\n';
  const writable = '{"path":"C:\\\\Program Files\\\\QORL\\\\app","passed":false,"problem":"writable","reason":"Everyone may write",' +
    '"sid":"S-1-1-0","rights":1245631}\n';
  const resolved = [
    [{ out: good, status: 0 }, true, 2],
    [{ out: good.replace(/\n/g, '\r\n'), status: 0 }, true, 2],   // the run time's text mode
    [{ out: good + writable, status: 1 }, false, 3],
  ];
  for (const [output, passed, count] of resolved) {
    const program = standIn('qorl-install-check.exe', output);
    const install = await checkInstall({ installCheckPath: program.file });
    assert.deepEqual(program.args(), ['--json']);
    assert.equal(install.passed, passed);
    assert.equal(install.findings.length, count);
    assert.deepEqual(install.findings[0], { path: 'C:\\Program Files\\QORL', passed: true });
    if (!passed) {
      assert.deepEqual(install.findings[2], { path: 'C:\\Program Files\\QORL\\app', passed: false, problem: 'writable',
        reason: 'Everyone may write', sid: 'S-1-1-0', rights: 1245631 });
    }
  }
  const rejected = [
    [{ err: 'usage: qorl-install-check.exe [--json]\n', status: 2 }, /exit status 2\): usage: qorl-install-check\.exe/],
    [{ out: good + writable, status: 0 }, /exit status 0/],
    [{ out: good, status: 1 }, /exit status 1/],
    [{ out: good + 'C:\\Program Files\\QORL: passes\n', status: 0 }, /exit status 0/],
    [{ out: '{"path":"C:\\\\x","passed":false}\n', status: 1 }, /exit status 1/],   // no problem named
    [{ out: '', status: 0 }, /exit status 0/],
  ];
  for (const [output, message] of rejected) {
    const program = standIn('qorl-install-check.exe', output);
    await assert.rejects(checkInstall({ installCheckPath: program.file }), (error) => {
      assert.equal(error.code, ERR_QORL_INSTALL_CHECK_FAILED);
      assert.ok(isQorlError(error));
      assert.match(error.message, message);
      return true;
    });
  }
  await assert.rejects(checkInstall({ installCheckPath: path.join(scratch, 'no-such.exe') }),
    { code: ERR_QORL_INSTALL_CHECK_FAILED });
  assert.throws(() => checkInstall({ installCheckPaths: 'x' }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('closedBy names who ended a run, and none when no worker was started', async () => {
  const cases = [
    [() => { throw new Error('no way to start it'); }, 'spawn-failed', { exitCode: null, closedBy: 'none' }],
    [() => ({ exited: Promise.resolve(65) }), 'exited', { exitCode: 65, closedBy: 'worker' }],
    [() => ({ exited: new Promise((resolve) => setTimeout(resolve, 100, 0)) }), 'timeout',
      { exitCode: 0, closedBy: 'application' }],
  ];
  for (const [startWorker, result, end] of cases) {
    const { tunnel } = await openWith({ startWorker, connectTimeLimitMs: 50 });
    assert.equal(tunnel.result, result);
    assert.deepEqual(await tunnel.ended, end, result);
  }
  // A program that is not there: the ChildProcess's 'error'.
  const tunnel = await openTunnel({ config: CONFIG, unprotectedPipe: true, workerPath: path.join(scratch, 'no-worker.exe') });
  assert.equal(tunnel.result, 'spawn-failed');
  assert.deepEqual(await tunnel.ended, { exitCode: null, closedBy: 'none' });
});

test('parentWindow is refused outside Electron\'s main process, where the window is not this process\'s', async (t) => {
  t.after(() => { delete process.type; });
  const handle = Buffer.from([7, 0, 0, 0]);
  for (const type of ['utility', 'renderer', 'worker']) {
    process.type = type;
    assert.throws(() => openTunnel({ config: CONFIG, parentWindow: handle, startWorker: neverCalled }), (error) => {
      assert.equal(error.code, 'ERR_INVALID_ARG_VALUE');
      assert.match(error.message, new RegExp(type + ' process: the window belongs to the main process'));
      return true;
    });
  }
  // Without a window a utility process opens as any other.
  const { tunnel } = await openWith({ connectTimeLimitMs: 1 });
  await tunnel.ended;
  process.type = 'browser';
  const { tunnel: main, received } = await openWith({ parentWindow: handle, connectTimeLimitMs: 1 });
  await main.ended;
  assert.deepEqual(received[0][2], { parentWindow: '7' });
});

test('identify gives the worker\'s protocol and the core\'s version, and rejects any other answer', async () => {
  const resolved = [
    ['QORL-WORKER/1 stand-in core QORLXR 1.0\r\n', 'stand-in core QORLXR 1.0'],
    ['QORL-WORKER/1 stand-in core QORLXR 1.0\n', 'stand-in core QORLXR 1.0'],
    // Verbatim: the text mode's CR LF undone, a lone CR and the rest kept.
    ['QORL-WORKER/1 QORLXR\r\n2026\r\n', 'QORLXR\n2026'],
    ['QORL-WORKER/1 QORLXR\r\r\n', 'QORLXR\r'],
    ['QORL-WORKER/1 \tQORLXR \u00e9 \r\n', '\tQORLXR \u00e9 '],
    ['QORL-WORKER/1 \r\n', ''],
  ];
  for (const [out, coreVersion] of resolved) {
    const worker = standIn('qorl-worker.exe', { out });
    assert.deepEqual(await identify({ workerPath: worker.file }), { protocol: 'QORL-WORKER/1', coreVersion });
    assert.deepEqual(worker.args(), ['--identify']);
  }
  const rejected = [
    [{ err: 'QORL worker: bundled library missing or incompatible\n', status: 69 }, 69,
      /qorl-worker\.exe failed \(exit status 69\): QORL worker: bundled library missing or incompatible$/],
    [{ status: 69 }, 69, /exit status 69\)$/],
    [{ out: 'QORL-WORKER/1 QORLXR\r\n', status: 70 }, 70, /exit status 70/],
    [{ out: 'QORL-WORKER/2 QORLXR\r\n' }, 0, /gave no QORL-WORKER\/1 reply/],
    [{ out: 'QORL-WORKER/1 QORLXR' }, 0, /gave no QORL-WORKER\/1 reply/],   // no line end: cut short
    [{ out: 'QORL-WORKER/1\r\n' }, 0, /gave no QORL-WORKER\/1 reply/],
    [{ out: '' }, 0, /gave no QORL-WORKER\/1 reply/],
  ];
  for (const [output, exitCode, message] of rejected) {
    const worker = standIn('qorl-worker.exe', output);
    await assert.rejects(identify({ workerPath: worker.file }), (error) => {
      assert.equal(error.code, ERR_QORL_IDENTIFY_FAILED);
      assert.ok(isQorlError(error));
      assert.equal(error.exitCode, exitCode);
      assert.equal(error.stderr, output.err ?? '');
      assert.match(error.message, message);
      return true;
    });
  }
  await assert.rejects(identify({ workerPath: path.join(scratch, 'no-worker.exe') }),
    { code: ERR_QORL_IDENTIFY_FAILED, exitCode: null, stderr: '' });
  assert.throws(() => identify({ worker: 'x' }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => identify(null), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('checkInstall says whether this process is the installed qorl.exe, as the worker compares', async (t) => {
  const execPath = process.execPath;
  t.after(() => { process.execPath = execPath; });
  const finding = (file, passed = true) => JSON.stringify(passed ? { path: file, passed }
    : { path: file, passed, problem: 'writable', reason: 'Everyone may write' }) + '\n';
  const walk = (application, passed = true) => ({
    out: finding('C:\\Program Files') + finding(application.slice(0, application.lastIndexOf('\\'))) +
      finding(application, passed),
    status: passed ? 0 : 1,
  });
  const installed = 'C:\\Program Files\\QORL\\qorl.exe';
  const cases = [
    [installed, walk(installed), true],
    // Only A to Z fold, as in the worker.
    ['c:\\PROGRAM FILES\\qorl\\QORL.EXE', walk(installed), true],
    ['C:\\Programme\\QORL\u00c4\\qorl.exe', walk('C:\\Programme\\QORL\u00e4\\qorl.exe'), false],
    // A portable copy, a short name, a long-path prefix, a forward slash: another image.
    ['D:\\portable\\QORL\\qorl.exe', walk(installed), false],
    ['C:\\PROGRA~1\\QORL\\qorl.exe', walk(installed), false],
    ['\\\\?\\C:\\Program Files\\QORL\\qorl.exe', walk(installed), false],
    ['C:/Program Files/QORL/qorl.exe', walk(installed), false],
    [installed + ' ', walk(installed), false],
    // The files failing does not change which image is the installed one.
    [installed, walk(installed, false), true],
  ];
  for (const [running, output, expected] of cases) {
    const program = standIn('qorl-install-check.exe', output);
    process.execPath = running;
    const install = await checkInstall({ installCheckPath: program.file });
    process.execPath = execPath;
    assert.equal(install.installed, expected, running);
    assert.equal(install.passed, output.status === 0);
    assert.equal(install.applicationPath, JSON.parse(output.out.split('\n')[2]).path);
  }
  // An answer without the installed qorl.exe cannot say.
  const program = standIn('qorl-install-check.exe', { out: finding('C:\\Program Files') + finding('C:\\Program Files\\QORL') });
  await assert.rejects(checkInstall({ installCheckPath: program.file }), { code: ERR_QORL_INSTALL_CHECK_FAILED });
});
