'use strict';
// The application's side of the tunnel pipe of qorl-worker.exe, for the main
// process of qorl.exe. No dependencies beyond Node itself. See README.md.

const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const nativePipe = require('./native-pipe');

const WORKER_MAGIC = Buffer.from('QORL-WORKER/1\n', 'latin1');
const MAX_CONFIG_BYTES = 16777216;
const MAX_GEO_FILE_BYTES = 33554432;

const RESULTS = {
  R: 'running',
  C: 'config-rejected',
  E: 'failed',
  W: 'filter-busy',
  L: 'driver-missing',
  A: 'adapter-failed',
};

const HELPER_NAME = 'qorl-elevate.exe';
const CHECKER_NAME = 'qorl-config-check.exe';
// The helper's own exit statuses, which the worker never uses.
const HELPER_EXIT_DECLINED = 77;
const HELPER_EXIT_START_FAILED = 71;

// The worker has 20 s for the request after it connects, and start retries
// alone may take 4.5 s more.
const DEFAULT_STATUS_TIME_LIMIT_MS = 30000;
// A started worker connects at once or never, but through the helper it
// starts only once the user has answered the elevation prompt; an exit (a
// declined prompt included) ends the wait earlier.
const DEFAULT_CONNECT_TIME_LIMIT_MS = 120000;
// From the pipe's closing to the worker's exit: it stops the core within
// 12 s, or its watchdog ends it.
const EXIT_TIME_LIMIT_MS = 15000;
// The worker's end of the pipe closes when it exits, and its byte comes
// before: a peer still silent this long after the exit is not the worker.
const EXIT_GRACE_MS = 1000;
const CHECK_TIME_LIMIT_MS = 10000;
// setTimeout's longest delay; longer ones fire at once.
const MAX_TIME_LIMIT_MS = 2147483647;

const OPEN_OPTIONS = ['config', 'geoip', 'geosite', 'workerPath', 'startWorker', 'connectTimeLimitMs',
  'statusTimeLimitMs', 'signal', 'onEvent', 'checkerPath', 'writeRequest', 'unprotectedPipe'];
const CHECK_OPTIONS = ['checkerPath'];

// Errors in Node's style: a class of Error with a code.
function codedError(Kind, code, message, cause) {
  const error = cause === undefined ? new Kind(message) : new Kind(message, { cause });
  error.code = code;
  return error;
}

function describe(value) {
  if (value === null || value === undefined) return 'Received ' + value;
  if (typeof value === 'function') return 'Received function ' + (value.name || '<anonymous>');
  if (typeof value === 'object') return 'Received an instance of ' + (value.constructor ? value.constructor.name : 'Object');
  const text = typeof value === 'string' ? "'" + value.slice(0, 28) + "'" : String(value);
  return 'Received type ' + typeof value + ' (' + text + ')';
}

function invalidType(name, expected, value) {
  return codedError(TypeError, 'ERR_INVALID_ARG_TYPE', 'The "' + name + '" argument must be ' + expected + '. ' + describe(value));
}

function invalidValue(name, reason) {
  return codedError(TypeError, 'ERR_INVALID_ARG_VALUE', 'The "' + name + '" argument ' + reason);
}

function outOfRange(name, range, value) {
  return codedError(RangeError, 'ERR_OUT_OF_RANGE', 'The value of "' + name + '" is out of range. It must be ' +
    range + '. Received ' + String(value));
}

function abortError(signal) {
  const error = codedError(Error, 'ABORT_ERR', 'The operation was aborted', signal.reason);
  error.name = 'AbortError';
  return error;
}

function checkOptionNames(options, known) {
  if (options === null || typeof options !== 'object') throw invalidType('options', 'of type object', options);
  for (const name of Object.keys(options))
    if (!known.includes(name)) throw invalidValue('options.' + name, 'is not a known option');
}

function optionOfType(options, name, type) {
  const value = options[name];
  if (value !== undefined && typeof value !== type) throw invalidType('options.' + name, 'of type ' + type, value);
  return value;
}

function timeLimitOption(options, name, fallback) {
  const value = optionOfType(options, name, 'number');
  if (value === undefined) return fallback;
  if (!(value > 0 && value <= MAX_TIME_LIMIT_MS)) throw outOfRange('options.' + name, '> 0 and <= ' + MAX_TIME_LIMIT_MS, value);
  return value;
}

function newInstanceKey() {
  return crypto.randomBytes(16).toString('hex');
}

function tunnelPipePath(key) {
  return '\\\\.\\pipe\\qorl-tun-' + key;
}

function defaultWorkerPath() {
  return path.join(path.dirname(process.execPath), 'app', 'resources', 'bin', 'qorl-worker.exe');
}

// The release package puts the checker beside the worker.
function defaultCheckerPath(workerPath = defaultWorkerPath()) {
  return path.join(path.dirname(workerPath), CHECKER_NAME);
}

function asBuffer(value, name, required) {
  if (value === undefined && !required) return Buffer.alloc(0);
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  if (Buffer.isBuffer(value)) return value;
  if (value instanceof Uint8Array) return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  throw invalidType(name, 'of type string or an instance of Buffer or Uint8Array', value);
}

// The request in wire order: magic and header in one buffer, then the
// configuration and the geo files that are sent. Checked here, since the
// worker answers a refused request with 'E' at best and the pipe closing
// at worst.
function requestParts(config, geoip, geosite) {
  const configBytes = asBuffer(config, 'options.config', true);
  const geoipBytes = asBuffer(geoip, 'options.geoip', false);
  const geositeBytes = asBuffer(geosite, 'options.geosite', false);
  if (configBytes.length < 1 || configBytes.length > MAX_CONFIG_BYTES)
    throw codedError(RangeError, 'ERR_OUT_OF_RANGE', 'the configuration must be 1 to 16,777,216 bytes');
  if (configBytes.includes(0))
    throw codedError(TypeError, 'ERR_INVALID_ARG_VALUE', 'the configuration must not contain a zero byte');
  if (geoipBytes.length > MAX_GEO_FILE_BYTES || geositeBytes.length > MAX_GEO_FILE_BYTES)
    throw codedError(RangeError, 'ERR_OUT_OF_RANGE', 'a geo file must be at most 33,554,432 bytes');
  const head = Buffer.alloc(WORKER_MAGIC.length + 12);
  WORKER_MAGIC.copy(head, 0);
  head.writeUInt32BE(configBytes.length, 14);
  head.writeUInt32BE(geoipBytes.length, 18);
  head.writeUInt32BE(geositeBytes.length, 22);
  return [head, configBytes, geoipBytes, geositeBytes].filter((part) => part.length > 0);
}

// Each part with one write. libuv hands a write whole to one overlapped
// WriteFile, and the worker sees all of a pending write's bytes at its next
// poll although the pipe buffers only 64 KiB, so this moves the request in a
// few polls without copying it. Resolves once everything has been written.
function writeRequest(socket, parts) {
  return new Promise((resolve, reject) => {
    let left = parts.length;
    for (const part of parts) {
      socket.write(part, (error) => {
        if (error) reject(error);
        else if (--left === 0) resolve();
      });
    }
  });
}

// The module's own way to start the worker, for tests and unelevated
// development: detached, so that it is not put into this process's job
// object, which would kill it the moment this process exits.
function spawnDetached(file, args) {
  return childProcess.spawn(file, args, { detached: true, stdio: 'ignore', windowsHide: true });
}

// Through qorl-elevate.exe when it is beside the worker. The helper may be
// in this process's job: the worker it starts through the shell is not.
// The helper names the worker it started on its standard output.
function defaultStartWorker(file, args) {
  const helper = path.join(path.dirname(file), HELPER_NAME);
  if (!fs.existsSync(helper)) return spawnDetached(file, args);
  const child = childProcess.spawn(helper, args, { stdio: ['ignore', 'pipe', 'ignore'], windowsHide: true });
  child.workerPid = nativePipe.helperWorkerPid(child);
  return child;
}

// The worker's process ID as the start function reports it: `workerPid` (a
// number or a promise of one), else a ChildProcess's own pid; a promise of
// null when it cannot be known, of undefined for a child that never started
// (its 'error' reports that).
function workerPidOf(started) {
  if (started && started.workerPid !== undefined)
    return Promise.resolve(started.workerPid).then(nativePipe.validPid, () => null);
  if (isChildProcess(started))
    return Promise.resolve(started.pid === undefined ? undefined : nativePipe.validPid(started.pid));
  return Promise.resolve(null);
}

function isChildProcess(started) {
  return started instanceof childProcess.ChildProcess;
}

// Runs qorl-config-check.exe --json - with the text on its standard input and
// resolves to the one object it prints.
function checkConfig(text, options = {}) {
  const bytes = asBuffer(text, 'text', true);
  checkOptionNames(options, CHECK_OPTIONS);
  const checkerPath = optionOfType(options, 'checkerPath', 'string') || defaultCheckerPath();
  return new Promise((resolve, reject) => {
    const fail = (message, cause) => {
      clearTimeout(timer);
      reject(codedError(Error, 'ERR_QORL_CHECK_FAILED', message, cause));
    };
    const checker = childProcess.spawn(checkerPath, ['--json', '-'], { stdio: ['pipe', 'pipe', 'ignore'], windowsHide: true });
    const timer = setTimeout(() => {
      checker.kill();
      fail(CHECKER_NAME + ' gave no answer within ' + CHECK_TIME_LIMIT_MS + ' ms');
    }, CHECK_TIME_LIMIT_MS);
    const output = [];
    checker.stdout.on('data', (bytes) => output.push(bytes));
    checker.once('error', (error) => fail(CHECKER_NAME + ' could not be run: ' + error.message, error));
    checker.once('close', (status) => {
      clearTimeout(timer);
      const line = Buffer.concat(output).toString('utf8').split('\n')[0];
      let answer = null;
      try {
        answer = JSON.parse(line);
      } catch {
        // reported below
      }
      if ((status === 0 || status === 1) && answer !== null && typeof answer === 'object' &&
          answer.accepted === (status === 0))
        resolve(answer);
      else fail(CHECKER_NAME + ' failed (exit status ' + status + ')');
    });
    // A checker that exits early closes its input: that is its answer.
    checker.stdin.on('error', () => {});
    checker.stdin.end(bytes);
  });
}

// One tunnel per process: the interface name is fixed, so two cannot
// coexist. Held from openTunnel until the run has ended.
let tunnelInProcess = false;

// Starts the worker and runs the tunnel's start. Resolves with the tunnel as
// soon as the outcome is known; see README.md for the results.
function openTunnel(options) {
  checkOptionNames(options, OPEN_OPTIONS);
  const parts = requestParts(options.config, options.geoip, options.geosite);
  const workerPath = optionOfType(options, 'workerPath', 'string') || defaultWorkerPath();
  const settings = {
    parts,
    workerPath,
    checkerPath: optionOfType(options, 'checkerPath', 'string') || defaultCheckerPath(workerPath),
    startWorker: optionOfType(options, 'startWorker', 'function') || defaultStartWorker,
    writeRequest: optionOfType(options, 'writeRequest', 'function') || writeRequest,
    onEvent: optionOfType(options, 'onEvent', 'function') || (() => {}),
    connectTimeLimitMs: timeLimitOption(options, 'connectTimeLimitMs', DEFAULT_CONNECT_TIME_LIMIT_MS),
    statusTimeLimitMs: timeLimitOption(options, 'statusTimeLimitMs', DEFAULT_STATUS_TIME_LIMIT_MS),
    signal: options.signal,
    unprotectedPipe: optionOfType(options, 'unprotectedPipe', 'boolean') === true,
  };
  if (settings.signal !== undefined && !(settings.signal instanceof AbortSignal))
    throw invalidType('options.signal', 'an instance of AbortSignal', settings.signal);

  if (settings.signal && settings.signal.aborted) return Promise.reject(abortError(settings.signal));
  const nativeError = settings.unprotectedPipe ? null : nativePipe.nativePipeError();
  if (nativeError) {
    return Promise.reject(codedError(Error, 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE', 'the native tunnel pipe (' +
      nativePipe.ADDON_PATH + ') could not be loaded: ' + nativeError.message, nativeError));
  }
  if (tunnelInProcess)
    return Promise.reject(codedError(Error, 'ERR_QORL_TUNNEL_OPEN', 'a tunnel is already open in this process'));
  tunnelInProcess = true;
  const key = newInstanceKey();
  const listening = settings.unprotectedPipe ? listenOnPipe(key) : nativePipe.listenNative(key, tunnelPipePath(key));
  return listening.then((pipe) => runTunnel(settings, pipe), (error) => {
    tunnelInProcess = false;
    throw codedError(Error, 'ERR_QORL_PIPE_FAILED', 'the tunnel pipe could not be created: ' + error.message, error);
  });
}

function listenOnPipe(key) {
  const pipePath = tunnelPipePath(key);
  const server = net.createServer();
  // A second client that libuv has already accepted is closed by Node.
  server.maxConnections = 1;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(pipePath, () => {
      server.removeListener('error', reject);
      server.on('error', () => {});
      // Node's pipe cannot tell who connected: the first client is served.
      server.expectClient = () => {};
      resolve({ key, pipePath, server });
    });
  });
}

// The worker's exit as the start function reports it: a ChildProcess, an
// object with an `exited` promise, or nothing (then it cannot be known: null).
// A child that never started is reported to onSpawnError instead.
function exitReport(started, onSpawnError) {
  if (isChildProcess(started)) {
    return new Promise((resolve) => {
      if (started.exitCode !== null) return resolve(started.exitCode);
      started.once('exit', (code) => { if (started.pid !== undefined) resolve(code); });
      started.once('error', (error) => { if (started.pid === undefined) onSpawnError(error); });
    });
  }
  if (started && started.exited && typeof started.exited.then === 'function')
    return Promise.resolve(started.exited).then((code) => (Number.isInteger(code) ? code : null), () => null);
  return null;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function deferred() {
  let settle;
  const promise = new Promise((resolve) => { settle = resolve; });
  return { promise, settle };
}

function runTunnel(settings, pipe) {
  const emit = (type, fields) => settings.onEvent({ type, time: process.hrtime.bigint(), ...fields });
  const tunnel = {
    result: null,
    statusByte: null,
    exitCode: null,
    error: null,
    reason: null,
    check: null,
    key: pipe.key,
    pipePath: pipe.pipePath,
    pipe: settings.unprotectedPipe ? 'javascript' : 'native',
    clientPid: null,
    exited: null,
    ended: null,
    close: null,
  };
  let socket = null;
  let settled = false;
  let closedBy = null;
  let timer = null;
  let exitKnowable = true;
  let resolveOpen;
  let rejectOpen;
  const opened = new Promise((resolve, reject) => { resolveOpen = resolve; rejectOpen = reject; });
  const pipeClosed = deferred();
  const workerExit = deferred();

  // Closes our end once; who closed first is what `ended` reports.
  const closePipe = (by) => {
    if (closedBy === null) closedBy = by;
    pipe.server.close();
    if (socket) socket.destroy();
    else pipeClosed.settle();
  };

  const settle = (result, fields = {}) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    tunnel.result = result;
    Object.assign(tunnel, fields);
    pipe.server.close();
    if (result !== 'running') closePipe(result === 'timeout' ? 'application' : 'worker');
    if (result !== 'config-rejected' || !fs.existsSync(settings.checkerPath)) return resolveOpen(tunnel);
    checkConfig(settings.parts[1], { checkerPath: settings.checkerPath }).then((check) => {
      tunnel.check = check;
      tunnel.reason = check.reason === undefined ? null : check.reason;
    }, () => {}).then(() => resolveOpen(tunnel));
  };

  // Before the outcome the pipe's closing stops the worker; after 'R' it
  // ends the tunnel.
  const onAbort = () => {
    closePipe('application');
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    rejectOpen(abortError(settings.signal));
  };
  if (settings.signal) settings.signal.addEventListener('abort', onAbort);

  tunnel.exited = Promise.race([
    workerExit.promise,
    pipeClosed.promise.then(() => (exitKnowable ? delay(EXIT_TIME_LIMIT_MS).then(() => null) : null)),
  ]).then((code) => {
    tunnel.exitCode = code;
    return code;
  });
  tunnel.ended = Promise.all([pipeClosed.promise, tunnel.exited]).then(([, exitCode]) => {
    if (settings.signal) settings.signal.removeEventListener('abort', onAbort);
    tunnelInProcess = false;
    return { exitCode, closedBy };
  });
  tunnel.close = () => {
    closePipe('application');
    return tunnel.ended.then((end) => end.exitCode);
  };

  // A client that is not the worker was dropped unread and unanswered.
  pipe.server.on('client-refused', ({ clientPid }) => settle('client-refused', { clientPid }));
  pipe.server.on('connection', (client) => {
    if (socket || settled) {
      client.destroy();
      return;
    }
    // Only this client: the listener closes and no further instance is offered.
    socket = client;
    pipe.server.close();
    emit('connected');
    clearTimeout(timer);
    timer = setTimeout(() => settle('timeout'), settings.statusTimeLimitMs);
    socket.on('error', () => {});
    socket.on('close', () => {
      if (closedBy === null) closedBy = 'worker';
      pipeClosed.settle();
      settle('setup-refused');
    });
    socket.on('data', (bytes) => {
      // The worker never writes after its status byte.
      if (settled) return closePipe('worker');
      const statusByte = String.fromCharCode(bytes[0]);
      const result = RESULTS[statusByte] || 'failed';
      emit('status', { statusByte, result });
      settle(result, { statusByte });
    });
    // A failed write shows as the pipe closing.
    settings.writeRequest(socket, settings.parts).then(() => emit('request-written'), () => {});
  });

  const onExit = (code) => {
    emit('exited', { exitCode: code });
    workerExit.settle(code);
    if (socket === null && code === HELPER_EXIT_DECLINED) settle('elevation-declined');
    else if (socket === null && code === HELPER_EXIT_START_FAILED)
      settle('spawn-failed', { error: codedError(Error, 'ERR_QORL_SPAWN_FAILED', 'the elevation helper could not start the worker') });
    else setTimeout(() => settle('exited'), EXIT_GRACE_MS);
  };
  const onSpawnError = (error) => {
    workerExit.settle(null);
    settle('spawn-failed', { error: codedError(Error, 'ERR_QORL_SPAWN_FAILED', 'the worker could not be started: ' + error.message, error) });
  };

  // The connection's time limit covers a start function that never returns.
  timer = setTimeout(() => settle('timeout'), settings.connectTimeLimitMs);
  Promise.resolve()
    .then(() => settings.startWorker(settings.workerPath, ['--worker-win-tun-v1', process.pid + ':' + pipe.key]))
    .then((started) => {
      emit('spawned', isChildProcess(started) ? { pid: started.pid } : {});
      const exit = exitReport(started, onSpawnError);
      if (exit === null) exitKnowable = false;
      else exit.then(onExit);
      return workerPidOf(started);
    }, onSpawnError)
    .then((pid) => {
      if (pid === null && !settings.unprotectedPipe) settle('worker-pid-unknown');
      else if (pid) pipe.server.expectClient(pid);
    });
  return opened;
}

// An object literal of names: Node's ES module loader reads them from it
// for `import { openTunnel } from 'qorl-tunnel'`.
module.exports = {
  openTunnel,
  checkConfig,
  defaultStartWorker,
  spawnDetached,
  requestParts,
  writeRequest,
  defaultWorkerPath,
  defaultCheckerPath,
  tunnelPipePath,
  RESULTS,
  MAX_CONFIG_BYTES,
  MAX_GEO_FILE_BYTES,
};
