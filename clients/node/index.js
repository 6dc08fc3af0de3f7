'use strict';
// The application's side of the tunnel pipe of qorl-worker.exe, for the main
// process of qorl.exe. No dependencies beyond Node itself. See README.md.
//
// The one implementation behind both entries, index.cjs (require) and
// index.mjs (import). It requires nothing itself: each entry hands it Node's
// built-ins, so that a bundler can take the ES module entry as it is (a
// require() inside an ES module bundle fails at run time). Node loads this
// file once for both entries, so they share one tunnel slot.

let childProcess;
let crypto;
let fs;
let net;
let path;
let nativePipe;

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
const INSTALL_CHECK_NAME = 'qorl-install-check.exe';
// The helper's own exit statuses, which the worker never uses.
const HELPER_EXIT_DECLINED = 77;
const HELPER_EXIT_START_FAILED = 71;
const HELPER_EXIT_USAGE = 64;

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
// The helper's standard error, kept for the result's error and for logs.
const HELPER_OUTPUT_LIMIT = 4096;
// setTimeout's longest delay; longer ones fire at once.
const MAX_TIME_LIMIT_MS = 2147483647;

const OPEN_OPTIONS = ['config', 'geoip', 'geosite', 'workerPath', 'startWorker', 'connectTimeLimitMs',
  'statusTimeLimitMs', 'signal', 'onEvent', 'checkerPath', 'writeRequest', 'parentWindow', 'unprotectedPipe'];
const CHECK_OPTIONS = ['checkerPath'];
const INSTALL_CHECK_OPTIONS = ['installCheckPath'];
const IDENTIFY_OPTIONS = ['workerPath'];
// The worker's protocol name, which opens its --identify reply.
const WORKER_PROTOCOL = 'QORL-WORKER/1';
const APPLICATION_NAME = 'qorl.exe';

const ERR_QORL_TUNNEL_OPEN = 'ERR_QORL_TUNNEL_OPEN';
const ERR_QORL_PIPE_FAILED = 'ERR_QORL_PIPE_FAILED';
const ERR_QORL_SPAWN_FAILED = 'ERR_QORL_SPAWN_FAILED';
const ERR_QORL_CHECK_FAILED = 'ERR_QORL_CHECK_FAILED';
const ERR_QORL_INSTALL_CHECK_FAILED = 'ERR_QORL_INSTALL_CHECK_FAILED';
const ERR_QORL_NATIVE_PIPE_UNAVAILABLE = 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE';
const ERR_QORL_IDENTIFY_FAILED = 'ERR_QORL_IDENTIFY_FAILED';
const QORL_ERROR_CODES = [ERR_QORL_TUNNEL_OPEN, ERR_QORL_PIPE_FAILED, ERR_QORL_SPAWN_FAILED, ERR_QORL_CHECK_FAILED,
  ERR_QORL_INSTALL_CHECK_FAILED, ERR_QORL_NATIVE_PIPE_UNAVAILABLE, ERR_QORL_IDENTIFY_FAILED];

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

// `ended`: when the run that was aborted has ended and another may open.
function abortError(signal, ended) {
  const error = codedError(Error, 'ABORT_ERR', 'The operation was aborted', signal.reason);
  error.name = 'AbortError';
  error.ended = ended;
  return error;
}

function isQorlError(value) {
  return value instanceof Error && QORL_ERROR_CODES.includes(value.code);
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

// Absolute on Windows: a drive and a separator (C:\x) or a UNC path
// (\\server\share, \\?\C:\x). Not C:x, which is relative to that drive's
// current folder, nor \x, which is relative to the current drive. Elsewhere,
// where only the module's tests run programs, the platform's own rule.
function isAbsolutePath(file) {
  if (process.platform !== 'win32') return path.posix.isAbsolute(file);
  return /^[A-Za-z]:[\\/]/.test(file) || /^[\\/]{2}[^\\/]/.test(file);
}

// A program's path: absent gives the default (null); an empty string is an
// error, not the default.
function programPathOption(options, name) {
  const value = optionOfType(options, name, 'string');
  if (value === undefined) return null;
  if (value === '' || value.includes('\0') || !isAbsolutePath(value))
    throw invalidValue('options.' + name, 'must be an absolute path. ' + describe(value));
  return value;
}

// What BrowserWindow.getNativeWindowHandle() gives: the HWND, little-endian,
// in 8 bytes (4 in a 32-bit process). The helper takes it in decimal, and
// makes it the prompt's owner only when the window belongs to the worker's
// parent, this process. Electron's windows belong to its main process
// ('browser'): from a utility process, a renderer or a worker the handle
// would be dropped without a word, so it is refused.
function parentWindowOption(options) {
  const value = options.parentWindow;
  if (value === undefined) return null;
  if (!(value instanceof Uint8Array)) throw invalidType('options.parentWindow', 'an instance of Buffer or Uint8Array', value);
  if (value.length !== 4 && value.length !== 8)
    throw invalidValue('options.parentWindow', 'must be a window handle of 4 or 8 bytes. Received ' + value.length + ' bytes');
  const bytes = Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  const handle = value.length === 8 ? bytes.readBigUInt64LE(0) : BigInt(bytes.readUInt32LE(0));
  if (handle === 0n) throw invalidValue('options.parentWindow', 'must not be a zero window handle');
  if (process.type !== undefined && process.type !== 'browser') {
    throw invalidValue('options.parentWindow', "cannot own the elevation prompt from Electron's " + process.type +
      ' process: the window belongs to the main process. Open the tunnel in the main process, or leave the option out');
  }
  return handle.toString();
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

// The release package puts the checkers beside the worker.
function defaultCheckerPath(workerPath = defaultWorkerPath()) {
  return path.join(path.dirname(workerPath), CHECKER_NAME);
}

function defaultInstallCheckPath(workerPath = defaultWorkerPath()) {
  return path.join(path.dirname(workerPath), INSTALL_CHECK_NAME);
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

// What a helper started by defaultStartWorker printed, by its ChildProcess.
const helperOutputs = new WeakMap();

// The first `limit` bytes of a stream, read to its end.
function boundedReader(stream, limit) {
  const chunks = [];
  let kept = 0;
  stream.on('data', (bytes) => {
    if (kept >= limit) return;
    chunks.push(bytes.subarray(0, limit - kept));
    kept += Math.min(bytes.length, limit - kept);
  });
  return { text: () => Buffer.concat(chunks).toString('utf8') };
}

// Through qorl-elevate.exe when it is beside the worker. The helper may be
// in this process's job: the worker it starts through the shell is not.
// The window, when given, becomes the elevation prompt's owner. The helper
// names the worker it started on its standard output.
function defaultStartWorker(file, args, options = {}) {
  const helper = path.join(path.dirname(file), HELPER_NAME);
  if (!fs.existsSync(helper)) return spawnDetached(file, args);
  const helperArgs = options.parentWindow ? [...args, options.parentWindow] : args;
  const child = childProcess.spawn(helper, helperArgs, { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
  child.workerPid = nativePipe.helperWorkerPid(child);
  helperOutputs.set(child, { stderr: boundedReader(child.stderr, HELPER_OUTPUT_LIMIT) });
  return child;
}

// The helper's one line for a failed start: "qorl-elevate: STEP failed
// (error N)", with N the Win32 error.
function helperStartError(started) {
  const output = isChildProcess(started) ? helperOutputs.get(started) : undefined;
  const stderr = output ? output.stderr.text() : '';
  const line = /^qorl-elevate: .*$/m.exec(stderr);
  const number = line ? /\(error (\d+)\)/.exec(line[0]) : null;
  const message = line ? line[0].trim() : null;
  const error = codedError(Error, ERR_QORL_SPAWN_FAILED,
    'the elevation helper could not start the worker' + (message ? ': ' + message : ''));
  error.winError = number ? Number(number[1]) : null;
  error.helperMessage = message;
  error.stderr = stderr;
  return error;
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

// Runs one of the checkers and resolves to its exit status and output, or
// rejects with the code when it cannot be run or gives no answer in time.
function runChecker(file, args, input, code) {
  const name = path.basename(file);
  return new Promise((resolve, reject) => {
    const fail = (message, cause) => {
      clearTimeout(timer);
      reject(codedError(Error, code, message, cause));
    };
    const checker = childProcess.spawn(file, args,
      { stdio: [input === null ? 'ignore' : 'pipe', 'pipe', 'pipe'], windowsHide: true });
    const timer = unrefTimer(() => {
      checker.kill();
      fail(name + ' gave no answer within ' + CHECK_TIME_LIMIT_MS + ' ms');
    }, CHECK_TIME_LIMIT_MS);
    const output = [];
    checker.stdout.on('data', (bytes) => output.push(bytes));
    const stderr = boundedReader(checker.stderr, HELPER_OUTPUT_LIMIT);
    checker.once('error', (error) => fail(name + ' could not be run: ' + error.message, error));
    checker.once('close', (status) => {
      clearTimeout(timer);
      const bytes = Buffer.concat(output);
      resolve({ status, bytes, lines: bytes.toString('utf8').split('\n'), stderr: stderr.text() });
    });
    if (input === null) return;
    // A checker that exits early closes its input: that is its answer.
    checker.stdin.on('error', () => {});
    checker.stdin.end(input);
  });
}

function parsedObject(line) {
  try {
    const value = JSON.parse(line);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function checkerFailure(name, answer, code) {
  const said = answer.stderr.split('\n')[0].trim();
  return codedError(Error, code, name + ' failed (exit status ' + answer.status + ')' + (said ? ': ' + said : ''));
}

// The worker's own comparison of a process's image with the installed
// path: equal length, and equal code units once only A to Z are folded.
function sameImagePath(reported, expected) {
  const fold = (text) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  return fold(reported) === fold(expected);
}

// Runs qorl-config-check.exe --json - with the text on its standard input and
// resolves to the one object it prints.
function checkConfig(text, options = {}) {
  const bytes = asBuffer(text, 'text', true);
  checkOptionNames(options, CHECK_OPTIONS);
  const checkerPath = programPathOption(options, 'checkerPath') || defaultCheckerPath();
  return runChecker(checkerPath, ['--json', '-'], bytes, ERR_QORL_CHECK_FAILED).then((answer) => {
    const check = parsedObject(answer.lines[0]);
    if ((answer.status === 0 || answer.status === 1) && check !== null && check.accepted === (answer.status === 0))
      return check;
    throw checkerFailure(CHECKER_NAME, answer, ERR_QORL_CHECK_FAILED);
  });
}

function isFinding(value) {
  return value !== null && typeof value.path === 'string' && typeof value.passed === 'boolean' &&
    (value.passed || (typeof value.problem === 'string' && typeof value.reason === 'string'));
}

// Runs qorl-install-check.exe --json, which walks the installation as the
// worker does, and resolves to its findings: one object per path, in walk
// order, and whether every path passed.
// `installed`: whether this process's image (process.execPath) is the
// installed qorl.exe of the walk, as the worker compares them; a copy
// elsewhere passes the walk and is still refused.
function checkInstall(options = {}) {
  checkOptionNames(options, INSTALL_CHECK_OPTIONS);
  const installCheckPath = programPathOption(options, 'installCheckPath') || defaultInstallCheckPath();
  return runChecker(installCheckPath, ['--json'], null, ERR_QORL_INSTALL_CHECK_FAILED).then((answer) => {
    const lines = answer.lines.map((line) => line.trim()).filter((line) => line !== '');
    const findings = lines.map(parsedObject);
    const passed = findings.every((finding) => finding !== null && finding.passed === true);
    const application = findings.find((finding) => finding !== null && typeof finding.path === 'string' &&
      sameImagePath(finding.path.slice(finding.path.lastIndexOf('\\') + 1), APPLICATION_NAME));
    if (findings.length > 0 && findings.every(isFinding) && answer.status === (passed ? 0 : 1) && application) {
      const installed = sameImagePath(process.execPath, application.path);
      return { passed, installed, applicationPath: application.path, findings };
    }
    throw checkerFailure(INSTALL_CHECK_NAME, answer, ERR_QORL_INSTALL_CHECK_FAILED);
  });
}

// The reply of `qorl-worker.exe --identify`: "QORL-WORKER/1 " and the core's
// version text verbatim, then a line end, all in the C run time's text mode,
// which writes each line feed as CR LF. Undone here, the version is as the
// core gave it, line feeds included.
function identifyReply(bytes) {
  const text = bytes.toString('utf8').replace(/\r\n/g, '\n');
  const head = WORKER_PROTOCOL + ' ';
  if (!text.startsWith(head) || !text.endsWith('\n')) return null;
  return { protocol: WORKER_PROTOCOL, coreVersion: text.slice(head.length, -1) };
}

// Runs the installed worker's --identify, unelevated: which protocol the
// worker speaks and which core it loads, before a tunnel is opened.
function identify(options = {}) {
  checkOptionNames(options, IDENTIFY_OPTIONS);
  const workerPath = programPathOption(options, 'workerPath') || defaultWorkerPath();
  const withStatus = (error, exitCode, stderr) => Object.assign(error, { exitCode, stderr });
  return runChecker(workerPath, ['--identify'], null, ERR_QORL_IDENTIFY_FAILED).then((answer) => {
    const reply = answer.status === 0 ? identifyReply(answer.bytes) : null;
    if (reply !== null) return reply;
    const failure = answer.status === 0
      ? codedError(Error, ERR_QORL_IDENTIFY_FAILED, path.basename(workerPath) + ' gave no ' + WORKER_PROTOCOL + ' reply')
      : checkerFailure(path.basename(workerPath), answer, ERR_QORL_IDENTIFY_FAILED);
    throw withStatus(failure, answer.status, answer.stderr);
  }, (error) => {
    throw withStatus(error, null, '');
  });
}

// One tunnel per process: the interface name is fixed, so two cannot
// coexist. Held from openTunnel until the run has ended: then its promise
// settles with the run's end, just before the run's `ended` does.
let openSlot = null;

function takeSlot() {
  const slot = deferred();
  openSlot = slot;
  return (end) => {
    openSlot = null;
    slot.settle(end);
  };
}

// A run that never started a worker: nothing to wait for.
const NOTHING_STARTED = Object.freeze({ exitCode: null, closedBy: 'none' });

// Starts the worker and runs the tunnel's start. Resolves with the tunnel as
// soon as the outcome is known; see README.md for the results.
function openTunnel(options) {
  checkOptionNames(options, OPEN_OPTIONS);
  const parts = requestParts(options.config, options.geoip, options.geosite);
  const workerPath = programPathOption(options, 'workerPath') || defaultWorkerPath();
  const settings = {
    parts,
    workerPath,
    checkerPath: programPathOption(options, 'checkerPath') || defaultCheckerPath(workerPath),
    parentWindow: parentWindowOption(options),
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

  if (settings.signal && settings.signal.aborted)
    return Promise.reject(abortError(settings.signal, Promise.resolve({ ...NOTHING_STARTED })));
  if (openSlot !== null) {
    const error = codedError(Error, ERR_QORL_TUNNEL_OPEN, 'a tunnel is already open in this process');
    error.ended = openSlot.promise;
    return Promise.reject(error);
  }
  const nativeError = settings.unprotectedPipe ? null : nativePipe.nativePipeError();
  if (nativeError) {
    return Promise.reject(codedError(Error, ERR_QORL_NATIVE_PIPE_UNAVAILABLE, 'the native tunnel pipe (' +
      nativePipe.addonPath() + ') could not be loaded: ' + nativeError.message, nativeError));
  }
  const releaseSlot = takeSlot();
  const key = newInstanceKey();
  const listening = settings.unprotectedPipe ? listenOnPipe(key) : nativePipe.listenNative(key, tunnelPipePath(key));
  return listening.then((pipe) => runTunnel(settings, pipe, releaseSlot), (error) => {
    releaseSlot({ ...NOTHING_STARTED });
    throw codedError(Error, ERR_QORL_PIPE_FAILED, 'the tunnel pipe could not be created: ' + error.message, error);
  });
}

function listenOnPipe(key) {
  const pipePath = tunnelPipePath(key);
  const server = net.createServer();
  // A second client that libuv has already accepted is closed by Node.
  server.maxConnections = 1;
  // Closing the instances still listening takes a turn or more of the loop.
  const closed = new Promise((resolve) => server.once('close', resolve));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(pipePath, () => {
      server.removeListener('error', reject);
      server.on('error', () => {});
      // Node's pipe cannot tell who connected: the first client is served.
      server.expectClient = () => {};
      resolve({ key, pipePath, server, closed });
    });
  });
}

// The worker's exit as the start function reports it: a ChildProcess, an
// object with an `exited` promise, or nothing (then it cannot be known: null).
// A child that never started is reported to onSpawnError instead. For the
// helper, the exit counts once its output has been read to the end.
function exitReport(started, onSpawnError) {
  if (isChildProcess(started)) {
    return new Promise((resolve) => {
      const ending = helperOutputs.has(started) ? 'close' : 'exit';
      if (started.exitCode !== null && ending === 'exit') return resolve(started.exitCode);
      started.once(ending, (code) => { if (started.pid !== undefined) resolve(code); });
      started.once('error', (error) => { if (started.pid === undefined) onSpawnError(error); });
    });
  }
  if (started && started.exited && typeof started.exited.then === 'function')
    return Promise.resolve(started.exited).then((code) => (Number.isInteger(code) ? code : null), () => null);
  return null;
}

// The module's timers are bounds on waits, never a reason for the process to
// stay: what it waits for (the pipe, the worker) keeps the event loop alive.
function unrefTimer(callback, ms, ...args) {
  const timer = setTimeout(callback, ms, ...args);
  timer.unref();
  return timer;
}

function deferred() {
  let settle;
  const promise = new Promise((resolve) => { settle = resolve; });
  return { promise, settle };
}

// closedBy of the results that always have the same one (else 'worker').
const CLOSED_BY = {
  'timeout': 'application',
  'client-refused': 'application',
  'worker-pid-unknown': 'application',
  'spawn-failed': 'none',
  'elevation-declined': 'none',
};

function runTunnel(settings, pipe, releaseSlot) {
  const emit = (type, fields) => settings.onEvent({ type, time: process.hrtime.bigint(), ...fields });
  // `error` (spawn-failed), `reason` and `check` (config-rejected) and
  // `clientPid` (client-refused, worker-pid-unknown) are added by the result
  // that has them.
  const tunnel = {
    result: null,
    statusByte: null,
    exitCode: null,
    key: pipe.key,
    pipePath: pipe.pipePath,
    pipe: settings.unprotectedPipe ? 'javascript' : 'native',
    exited: null,
    ended: null,
    close: null,
  };
  let socket = null;
  let settled = false;
  let closedBy = null;
  let timer = null;
  let graceTimer = null;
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

  // Who ended a run that is not running: the worker by its answer or exit;
  // the module by a time limit or by refusing an unproven client; nobody
  // when no worker was started.
  const settle = (result, fields = {}, by = CLOSED_BY[result] || 'worker') => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    clearTimeout(graceTimer);
    tunnel.result = result;
    Object.assign(tunnel, fields);
    pipe.server.close();
    if (result !== 'running') closePipe(by);
    if (result !== 'config-rejected') return resolveOpen(tunnel);
    tunnel.reason = null;
    tunnel.check = null;
    if (!fs.existsSync(settings.checkerPath)) return resolveOpen(tunnel);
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
    clearTimeout(graceTimer);
    rejectOpen(abortError(settings.signal, tunnel.ended));
  };
  if (settings.signal) settings.signal.addEventListener('abort', onAbort);

  // The exit status, or null once it cannot be known or has not come within
  // the bound after the pipe's closing.
  let exitBound = null;
  pipeClosed.promise.then(() => {
    if (!exitKnowable) workerExit.settle(null);
    else exitBound = unrefTimer(() => workerExit.settle(null), EXIT_TIME_LIMIT_MS);
  });
  tunnel.exited = workerExit.promise.then((code) => {
    clearTimeout(exitBound);
    tunnel.exitCode = code;
    return code;
  });
  tunnel.ended = Promise.all([pipeClosed.promise, pipe.closed, tunnel.exited]).then(([, , exitCode]) => {
    if (settings.signal) settings.signal.removeEventListener('abort', onAbort);
    const end = { exitCode, closedBy };
    releaseSlot({ ...end });
    return end;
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
    timer = unrefTimer(() => settle('timeout'), settings.statusTimeLimitMs);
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

  // A worker that connects does so before it exits, and Node's own pipe
  // reports the connection first; the native pipe is asked, and answers in
  // order with its client event. The worker's end of the pipe closes before
  // the exit too, but Node may report that a turn after the exit. So without
  // a connection the exit is the outcome at once, and with one the pipe has
  // a grace to close.
  const afterPendingClient = pipe.server.afterPendingClient || ((callback) => callback());
  const onExit = (code, started) => {
    emit('exited', { exitCode: code });
    workerExit.settle(code);
    if (settled) return;
    if (socket === null && code === HELPER_EXIT_DECLINED) settle('elevation-declined');
    else if (socket === null && code === HELPER_EXIT_START_FAILED) settle('spawn-failed', { error: helperStartError(started) });
    else afterPendingClient(() => {
      if (settled) return;
      // The worker never exits 64 in tunnel mode: the helper refused its
      // invocation and started none.
      if (socket === null) settle('exited', {}, code === HELPER_EXIT_USAGE ? 'none' : 'worker');
      else graceTimer = unrefTimer(() => settle('exited'), EXIT_GRACE_MS);
    });
  };
  const onSpawnError = (error) => {
    workerExit.settle(null);
    settle('spawn-failed', { error: codedError(Error, ERR_QORL_SPAWN_FAILED, 'the worker could not be started: ' + error.message, error) });
  };

  // The connection's time limit covers a start function that never returns.
  timer = unrefTimer(() => settle('timeout'), settings.connectTimeLimitMs);
  const args = ['--worker-win-tun-v1', process.pid + ':' + pipe.key];
  Promise.resolve()
    .then(() => settings.startWorker(settings.workerPath, args, { parentWindow: settings.parentWindow }))
    .then((started) => {
      emit('spawned', isChildProcess(started) ? { pid: started.pid } : {});
      const exit = exitReport(started, onSpawnError);
      if (exit === null) exitKnowable = false;
      else exit.then((code) => onExit(code, started));
      return workerPidOf(started);
    }, onSpawnError)
    .then((pid) => {
      // A turn later, so that an exit seen at the same time names the outcome.
      if (pid === null && !settings.unprotectedPipe) setImmediate(() => settle('worker-pid-unknown', { clientPid: null }));
      else if (pid) pipe.server.expectClient(pid);
    });
  return opened;
}

const api = {
  openTunnel,
  checkConfig,
  checkInstall,
  identify,
  defaultStartWorker,
  spawnDetached,
  requestParts,
  writeRequest,
  defaultWorkerPath,
  defaultCheckerPath,
  defaultInstallCheckPath,
  tunnelPipePath,
  isQorlError,
  RESULTS,
  MAX_CONFIG_BYTES,
  MAX_GEO_FILE_BYTES,
  ERR_QORL_TUNNEL_OPEN,
  ERR_QORL_PIPE_FAILED,
  ERR_QORL_SPAWN_FAILED,
  ERR_QORL_CHECK_FAILED,
  ERR_QORL_INSTALL_CHECK_FAILED,
  ERR_QORL_NATIVE_PIPE_UNAVAILABLE,
  ERR_QORL_IDENTIFY_FAILED,
};

// Called by each entry with Node's built-ins and the native pipe
// (native-pipe.js); both pass the same ones.
function withBuiltins(builtins) {
  ({ childProcess, crypto, fs, net, path, nativePipe } = builtins);
  return api;
}

module.exports = { withBuiltins };
