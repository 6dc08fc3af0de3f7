'use strict';
// The application's side of the tunnel pipe of qorl-worker.exe, for the main
// process of qorl.exe. No dependencies beyond Node itself. See README.md.

const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const net = require('node:net');
const path = require('node:path');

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

// The worker has 20 s for the request after it connects, and start retries
// alone may take 4.5 s more.
const DEFAULT_STATUS_TIME_LIMIT_MS = 30000;
// From the worker's start to its connection: it connects at once or never.
const DEFAULT_CONNECT_TIME_LIMIT_MS = 15000;
// How long to wait for the exit status once the pipe has closed.
const EXIT_WAIT_MS = 15000;
const EXIT_GRACE_MS = 1000;

function newInstanceKey() {
  return crypto.randomBytes(16).toString('hex');
}

function tunnelPipePath(key) {
  return '\\\\.\\pipe\\qorl-tun-' + key;
}

function defaultWorkerPath() {
  return path.join(path.dirname(process.execPath), 'app', 'resources', 'bin', 'qorl-worker.exe');
}

function asBuffer(value, name) {
  if (value === undefined || value === null) return Buffer.alloc(0);
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  if (Buffer.isBuffer(value)) return value;
  if (value instanceof Uint8Array) return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(name + ' must be a Buffer, a Uint8Array or a string');
}

// The request in wire order: magic and header in one buffer, then the
// configuration and the geo files that are sent. Checked here, since the
// worker answers a refused request with 'E' at best and the pipe closing
// at worst.
function requestParts(config, geoip, geosite) {
  const configBytes = asBuffer(config, 'config');
  const geoipBytes = asBuffer(geoip, 'geoip');
  const geositeBytes = asBuffer(geosite, 'geosite');
  if (configBytes.length < 1 || configBytes.length > MAX_CONFIG_BYTES)
    throw new RangeError('the configuration must be 1 to 16,777,216 bytes');
  if (configBytes.includes(0)) throw new RangeError('the configuration must not contain a zero byte');
  if (geoipBytes.length > MAX_GEO_FILE_BYTES || geositeBytes.length > MAX_GEO_FILE_BYTES)
    throw new RangeError('a geo file must be at most 33,554,432 bytes');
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

// What startWorker gave back, as a promise of the exit status (null when it
// cannot be known); a child that could not be started is reported to onError.
function exitOf(started, onError) {
  if (started && typeof started.once === 'function' && 'exitCode' in started) {
    return new Promise((resolve) => {
      if (started.exitCode !== null) return resolve(started.exitCode);
      started.once('exit', (code) => resolve(code));
      started.once('error', (error) => {
        onError(error);
        resolve(null);
      });
    });
  }
  if (started && started.exited && typeof started.exited.then === 'function')
    return Promise.resolve(started.exited).then((code) => (Number.isInteger(code) ? code : null), () => null);
  return new Promise(() => {});   // the application cannot tell: only the pipe reports
}

function withTimeLimit(promise, ms) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve) => { timer = setTimeout(resolve, ms, null); }),
  ]).finally(() => clearTimeout(timer));
}

// Starts the worker and runs the tunnel's start. Resolves with a Tunnel
// whose result is 'running' or the reason it is not; rejects only when the
// pipe cannot be created, startWorker throws, or the request is malformed.
async function openTunnel(options) {
  const parts = requestParts(options.config, options.geoip, options.geosite);
  const workerPath = options.workerPath || defaultWorkerPath();
  const startWorker = options.startWorker || spawnDetached;
  const write = options.writeRequest || writeRequest;
  const statusTimeLimitMs = options.statusTimeLimitMs || DEFAULT_STATUS_TIME_LIMIT_MS;
  const connectTimeLimitMs = options.connectTimeLimitMs || DEFAULT_CONNECT_TIME_LIMIT_MS;

  const key = newInstanceKey();
  const pipePath = tunnelPipePath(key);
  const server = net.createServer();
  // A second client that libuv has already accepted is closed by Node.
  server.maxConnections = 1;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(pipePath, () => {
      server.removeListener('error', reject);
      resolve();
    });
  });
  server.on('error', () => {});

  const tunnel = new Tunnel(key, pipePath, server);
  let started;
  try {
    started = await startWorker(workerPath, ['--worker-win-tun-v1', process.pid + ':' + key]);
  } catch (error) {
    server.close();
    throw error;
  }
  tunnel.workerStartedAt = process.hrtime.bigint();
  tunnel.exited = exitOf(started, (error) => { tunnel.error = error; });
  tunnel.exited.then((code) => { tunnel.exitCode = code; });
  return tunnel._start(parts, write, connectTimeLimitMs, statusTimeLimitMs);
}

class Tunnel {
  constructor(key, pipePath, server) {
    this.key = key;
    this.pipePath = pipePath;
    this.result = null;          // 'running', a status name, 'exited', 'timeout'
    this.statusByte = null;      // the byte as it came, for logs: 'R', 'C', ...
    this.exitCode = null;        // the worker's exit status once known
    this.exited = null;          // promise of it
    this.error = null;           // why the worker could not be started
    this.ended = null;           // promise: the run is over, with the exit status
    this.workerStartedAt = 0n;   // process.hrtime.bigint() at the worker's start
    this.requestStartedAt = 0n;  // just before the first write
    this.connectedAt = 0n;
    this.statusAt = 0n;
    this._server = server;
    this._socket = null;
  }

  _start(parts, write, connectTimeLimitMs, statusTimeLimitMs) {
    return new Promise((resolve) => {
      let settled = false;
      let timer = setTimeout(() => settle('timeout'), connectTimeLimitMs);
      const settle = (result) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        this.result = result;
        this._server.close();
        if (result !== 'running') {
          if (this._socket) this._socket.destroy();
          this.ended = withTimeLimit(this.exited, EXIT_WAIT_MS);
          this.ended.then(() => resolve(this));
          return;
        }
        let ended;
        this.ended = new Promise((done) => { ended = done; });
        this._socket.once('close', () => withTimeLimit(this.exited, EXIT_WAIT_MS).then(ended));
        resolve(this);
      };

      // The worker's end closes when it exits, and its byte is written
      // before: a peer still silent a moment after the exit is not the
      // worker, and is not waited for.
      this.exited.then(() => setTimeout(() => settle('exited'), EXIT_GRACE_MS));

      this._server.on('connection', (socket) => {
        if (this._socket || settled) {
          socket.destroy();
          return;
        }
        // Only this client: the listener closes and no further instance
        // is offered.
        this._socket = socket;
        this._server.close();
        this.connectedAt = process.hrtime.bigint();
        clearTimeout(timer);
        timer = setTimeout(() => settle('timeout'), statusTimeLimitMs);
        socket.on('error', () => {});
        socket.on('close', () => settle('exited'));
        socket.on('data', (bytes) => {
          if (settled) {
            // The worker never writes after its status byte.
            socket.destroy();
            return;
          }
          this.statusAt = process.hrtime.bigint();
          this.statusByte = String.fromCharCode(bytes[0]);
          const name = RESULTS[this.statusByte];
          settle(name || 'failed');
        });
        this.requestStartedAt = process.hrtime.bigint();
        // A failed write shows as the pipe closing.
        write(socket, parts).catch(() => {});
      });
    });
  }

  // Ends the tunnel: closing the pipe stops the core. Resolves with the
  // worker's exit status (null if it cannot be known).
  close() {
    if (this._socket) this._socket.destroy();
    this._server.close();
    return this.ended || withTimeLimit(this.exited, EXIT_WAIT_MS);
  }
}

module.exports = {
  openTunnel,
  requestParts,
  writeRequest,
  spawnDetached,
  defaultWorkerPath,
  tunnelPipePath,
  RESULTS,
  MAX_CONFIG_BYTES,
  MAX_GEO_FILE_BYTES,
};
