'use strict';
// The tunnel pipe made by the native part, prebuilds/win32-ARCH/qorl-pipe.node
// beside the entry (or the bundle): one instance, local clients only, a DACL
// for SYSTEM, Administrators and this process's user alone. Its server hands
// over only the client whose process ID is the worker's (expectClient); any
// other is dropped unread and unanswered, and a client that comes before the
// ID is known waits for it. The worker's process is held open from the
// moment its ID is known until the verdict, so the ID names it alone. Built-ins
// and the entry's folder come from the entry (index.cjs, index.mjs), as for
// index.js.

let EventEmitter;
let Duplex;
let addonPath;

// The Win32 errors that mean the client's end has closed.
const ERROR_BROKEN_PIPE = 109;
const ERROR_PIPE_NOT_CONNECTED = 233;

let addon = null;
let loadError = null;

const NATIVE_FUNCTIONS = ['create', 'expect', 'judge', 'write', 'probe', 'close'];

// The native part, or null; `nativePipeError()` then says why. A host that
// lacks what the part needs (its Node-API functions) makes it register
// nothing, and the host then keeps an empty exports object without an error.
function loadNativePipe() {
  if (addon === null && loadError === null) {
    try {
      // What require() does for a .node file, also inside an ES module bundle.
      const loaded = { exports: {} };
      process.dlopen(loaded, addonPath);
      const missing = NATIVE_FUNCTIONS.filter((name) => typeof loaded.exports[name] !== 'function');
      if (missing.length === 0) addon = loaded.exports;
      else loadError = new Error('it registered no ' + missing.join(', ') + ' (a host without the Node-API ' +
        'functions it needs, or another version of the part)');
    } catch (error) {
      loadError = error;
    }
  }
  return addon;
}

function nativePipeError() {
  loadNativePipe();
  return loadError;
}

function windowsError(call, code) {
  const error = new Error(call + ' failed (Windows error ' + code + ')');
  error.winError = code;
  return error;
}

// The proven client as a stream.Duplex. Each write is one overlapped
// WriteFile of the whole chunk, which must not change until its callback.
function clientStream(native, handle) {
  const callbacks = [];
  let closed = false;
  const stream = new Duplex({
    read() {},   // the native side reads on its own; the worker sends one byte
    write(chunk, encoding, callback) {
      if (chunk.length === 0) callback();
      else if (native.write(handle, chunk)) callbacks.push(callback);
      else callback(windowsError('WriteFile', ERROR_PIPE_NOT_CONNECTED));
    },
    destroy(error, callback) {
      if (!closed) native.close(handle);
      closed = true;
      callback(error);
    },
  });
  const onEvent = (kind, value) => {
    if (kind === 'data') {
      if (!stream.destroyed) stream.push(value);
    } else if (kind === 'written') {
      const callback = callbacks.shift();
      if (callback) callback(value === 0 ? null : windowsError('WriteFile', value));
    } else if (kind === 'end') {
      // The worker's end closed, or reading failed: nothing more can pass.
      const closedByWorker = value === ERROR_BROKEN_PIPE || value === ERROR_PIPE_NOT_CONNECTED;
      if (closedByWorker) stream.push(null);
      stream.destroy(closedByWorker ? undefined : windowsError('ReadFile', value));
    }
  };
  return { stream, onEvent };
}

// Resolves to { key, pipePath, server, closed } as index.js's own listener
// does; the pipe's own thread closes its handle, so `closed` has nothing to
// wait for.
// server: 'connection' (stream.Duplex of the worker), 'client-refused'
// ({ clientPid, workerPid }), expectClient(pid), close(), and
// afterPendingClient(callback): calls back once any client that has
// connected by now has been reported (and judged, if its judge is known).
function listenNative(key, pipePath) {
  const native = loadNativePipe();
  if (native === null) return Promise.reject(loadError);
  const server = new EventEmitter();
  let workerPid = null;
  let clientPid = null;
  let client = null;   // the stream once handed over
  let closed = false;
  let onClientEvent = null;
  let clientAnswered = false;   // a 'client' or 'no-client' event has come
  let awaitingAnswer = [];
  const answer = () => {
    clientAnswered = true;
    const callbacks = awaitingAnswer;
    awaitingAnswer = [];
    for (const callback of callbacks) callback();
  };

  // With the worker's process held (expectClient), the native side serves
  // the client only if it is that process.
  const judge = () => {
    if (clientPid === null || workerPid === null || closed) return;
    if (clientPid !== workerPid || !native.judge(handle, true)) {
      closed = true;
      if (clientPid !== workerPid) native.judge(handle, false);
      server.emit('client-refused', { clientPid, workerPid });
      return;
    }
    const served = clientStream(native, handle);
    onClientEvent = served.onEvent;
    client = served.stream;
    server.emit('connection', client);
  };

  const dispatch = (kind, value) => {
    if (kind === 'client') {
      clientPid = value;
      judge();
      answer();
    } else if (kind === 'no-client') {
      answer();
    } else if (onClientEvent) {
      onClientEvent(kind, value);
    }
  };
  // The native side only queues: everything its events set off, the
  // application's onEvent included, runs on a turn of its own, where an
  // exception is an uncaught exception as anywhere else (inside the native
  // callback Node would only print a warning and go on).
  const queued = [];
  let draining = false;
  const drain = () => {
    try {
      while (queued.length > 0) dispatch(...queued.shift());
    } finally {
      draining = queued.length > 0;
      if (draining) setImmediate(drain);
    }
  };

  let handle;
  try {
    handle = native.create(pipePath, (kind, value) => {
      queued.push([kind, value]);
      if (!draining) {
        draining = true;
        setImmediate(drain);
      }
    });
  } catch (error) {
    return Promise.reject(error.winError === undefined ? error : windowsError(error.message, error.winError));
  }

  // Called while something still holds the worker's process (the helper, or
  // libuv for a child it started). Where the package cannot open it, the
  // proof falls back to the number alone.
  server.expectClient = (pid) => {
    if (workerPid !== null) return;
    workerPid = pid;
    if (!closed) native.expect(handle, pid);
    judge();
  };
  // The pipe's thread learns of a client before Node learns of the
  // worker's exit, but reports it through another queue: asked here, its
  // answer comes in order with the client event.
  server.afterPendingClient = (callback) => {
    if (clientPid !== null || closed) return callback();
    awaitingAnswer.push(callback);
    if (!clientAnswered) native.probe(handle);
    else answer();
  };
  // Before the hand-over this ends the pipe; after it, the stream owns it.
  server.close = () => {
    if (closed || client !== null) return;
    closed = true;
    native.close(handle);
  };
  return Promise.resolve({ key, pipePath, server, closed: Promise.resolve() });
}

// The worker's process ID from qorl-elevate.exe's standard output: its one
// line "worker-pid N" (CR LF in its C run time's text mode), or null once
// the output ends or goes on without one.
const WORKER_PID_LINE = /^worker-pid ([1-9][0-9]{0,9})\r?\n/;
const WORKER_PID_LINE_MAX = 32;
function readWorkerPidLine(output) {
  return new Promise((resolve) => {
    let text = '';
    const done = (pid) => {
      output.removeListener('data', onData);
      output.resume();   // whatever else it writes is not read
      resolve(pid);
    };
    const onData = (bytes) => {
      text += bytes.toString('latin1');
      const line = WORKER_PID_LINE.exec(text);
      if (line) done(validPid(Number(line[1])));
      else if (text.length >= WORKER_PID_LINE_MAX || text.includes('\n')) done(null);
    };
    output.on('data', onData);
    output.once('close', () => done(null));
    output.on('error', () => {});
  });
}

// The helper's line, or null once the helper has ended without one: not
// before, since its output may end before its exit is seen, and its exit
// status (a declined prompt) names the outcome better.
// The helper keeps the worker's process open, even after the worker's exit,
// until its standard input ends: ended on an immediate, after the promise
// chain that hands the ID to expectClient has run, so the native pipe has
// opened the worker's process while the helper still held it.
function helperWorkerPid(helper) {
  const closed = new Promise((resolve) => helper.once('close', resolve));
  if (helper.stdin) helper.stdin.on('error', () => {});
  return readWorkerPidLine(helper.stdout).then((pid) => {
    setImmediate(() => { if (helper.stdin) helper.stdin.end(); });
    return pid !== null ? pid : closed.then(() => null);
  });
}

function validPid(value) {
  return Number.isInteger(value) && value > 0 && value <= 0xffffffff ? value : null;
}

const api = { listenNative, loadNativePipe, nativePipeError, readWorkerPidLine, helperWorkerPid, validPid,
  addonPath: () => addonPath };

// Called by each entry with { events, stream, path } and the entry's folder.
function withBuiltins(builtins, entryDir) {
  ({ EventEmitter } = builtins.events);
  ({ Duplex } = builtins.stream);
  addonPath = builtins.path.join(entryDir, 'prebuilds', process.platform + '-' + process.arch, 'qorl-pipe.node');
  return api;
}

module.exports = { withBuiltins };
