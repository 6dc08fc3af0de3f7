'use strict';
// qorl.exe as its developers write it: Node.js for Windows, installed as
// C:\Program Files\QORL\qorl.exe, runs this script, which opens a tunnel with
// clients/node and reports in the file named by --report (under Wine, Node
// cannot open a Unix pipe as its standard output), one "name=value" line each:
//   result=running|config-rejected|failed|...|exited|timeout
//   status_byte=R|C|...   the byte itself, when one came
//   worker_exit=N|unknown   the worker's exit status once the run is over
//   status_ms, connected_ms: milliseconds since the worker's start, -1: never
//   worker_start_us, request_start_us, status_us: the performance counter, us
//   second_client=refused|connected   (--second-client)
//   second_client_after_r=refused|connected
//   error=TEXT   the module threw
// Options:
//   --report FILE        where the report goes (required)
//   --module PATH        the module (default: clients/node of this checkout)
//   --worker PATH        the worker (default: the module's default path)
//   --config FILE --geoip FILE --geosite FILE   the payloads
//   --pattern parts|whole|chunks|stream   how the request is written:
//                        the module's way, one write in all, 64 KiB writes
//                        queued at once, 64 KiB writes that wait for 'drain'
//   --after-running close|exit   close the pipe, or exit with the tunnel open
//   --running-ms MS      keep the tunnel open this long first (default 0)
//   --exit-file FILE     start the worker through a launcher that outlives
//                        this process and writes the worker's exit status here
//   --bad-key            start the worker with a key that names no pipe
//   --second-client      once the worker has connected (before the request)
//                        and again after 'R', try to connect a client of our own
// Launcher mode: --launch EXIT_FILE WORKER ARGS...
//
// Under Wine, a Node whose standard streams are Unix pipes (as the test
// harness gives them) can neither open them nor close a named-pipe socket:
// destroy() never completes and the worker never sees the pipe close. So
// the script runs itself once more with its streams on NUL and waits.
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const DEFAULT_MODULE = path.join(__dirname, '..', '..', '..', 'clients', 'node');
// With the module's own environment fix: the harness gives Node no PATH.
const { spawnDetached } = require(DEFAULT_MODULE);

function launch(exitFile, file, args) {
  const worker = spawnDetached(file, args);
  worker.on('exit', (code) => fs.writeFileSync(exitFile, 'worker_exit=' + code + '\n'));
  worker.on('error', () => fs.writeFileSync(exitFile, 'worker_exit=unknown\n'));
}

function parse(argv) {
  const options = { pattern: 'parts', afterRunning: 'close', runningMs: 0 };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    const value = () => argv[++i];
    if (name === '--report') options.report = value();
    else if (name === '--module') options.module = value();
    else if (name === '--worker') options.worker = value();
    else if (name === '--config') options.config = fs.readFileSync(value());
    else if (name === '--geoip') options.geoip = fs.readFileSync(value());
    else if (name === '--geosite') options.geosite = fs.readFileSync(value());
    else if (name === '--pattern') options.pattern = value();
    else if (name === '--after-running') options.afterRunning = value();
    else if (name === '--running-ms') options.runningMs = Number(value());
    else if (name === '--exit-file') options.exitFile = value();
    else if (name === '--bad-key') options.badKey = true;
    else if (name === '--second-client') options.secondClient = true;
    else throw new Error('unknown option ' + name);
  }
  return options;
}

const CHUNK = 65536;

function chunksOf(parts) {
  const chunks = [];
  for (const part of parts)
    for (let at = 0; at < part.length; at += CHUNK) chunks.push(part.subarray(at, at + CHUNK));
  return chunks;
}

const PATTERNS = {
  parts: null,   // the module's own
  whole: (socket, parts, module) => module.writeRequest(socket, [Buffer.concat(parts)]),
  chunks: (socket, parts, module) => module.writeRequest(socket, chunksOf(parts)),
  stream: (socket, parts) => new Promise((resolve, reject) => {
    const chunks = chunksOf(parts);
    socket.once('error', reject);
    const next = () => {
      while (chunks.length > 0)
        if (!socket.write(chunks.shift())) return socket.once('drain', next);
      resolve();
    };
    next();
  }),
};

function tryConnect(pipePath) {
  return new Promise((resolve) => {
    const client = net.connect(pipePath);
    const done = (answer) => {
      clearTimeout(timer);
      client.destroy();
      resolve(answer);
    };
    const timer = setTimeout(() => done('refused'), 1500);
    client.once('connect', () => done('connected'));
    client.once('error', () => done('refused'));
  });
}

const us = (t) => (t > 0n ? (t / 1000n).toString() : '-1');
const msSince = (t, from) => (t > 0n ? (Number(t - from) / 1e6).toFixed(1) : '-1');

let reportFile = null;
const out = [];
function report() {
  if (reportFile) fs.writeFileSync(reportFile, out.map((line) => line + '\n').join(''));
}

function runInner(argv) {
  const inner = spawnDetached(process.execPath, [__filename, '--inner', ...argv]);
  inner.on('exit', (code) => { process.exitCode = code; });
  inner.on('error', () => { process.exitCode = 3; });
}

async function main(argv) {
  if (argv[0] === '--launch') return launch(argv[1], argv[2], argv.slice(3));
  if (argv[0] !== '--inner') return runInner(argv);
  argv = argv.slice(1);
  const options = parse(argv);
  reportFile = options.report;
  if (!reportFile) throw new Error('--report FILE is required');
  const module = require(options.module || DEFAULT_MODULE);
  let startWorker;
  if (options.exitFile) {
    startWorker = (file, args) => {
      const launcher = [__filename, '--launch', options.exitFile, file, ...args];
      spawnDetached(process.execPath, launcher).unref();
      return {};   // the exit status goes to the file
    };
  } else if (options.badKey) {
    startWorker = (file, args) => module.spawnDetached(file, [args[0], args[1].replace(/:.*/, ':' + 'f'.repeat(32))]);
  }
  const pattern = PATTERNS[options.pattern];
  if (pattern === undefined) throw new Error('unknown pattern ' + options.pattern);
  let pipePath;

  const tunnel = await module.openTunnel({
    workerPath: options.worker,
    config: options.config,
    geoip: options.geoip,
    geosite: options.geosite,
    startWorker: (file, args) => {
      pipePath = module.tunnelPipePath(args[1].slice(args[1].indexOf(':') + 1));
      return (startWorker || module.spawnDetached)(file, args);
    },
    writeRequest: async (socket, parts) => {
      if (options.secondClient) out.push('second_client=' + (await tryConnect(pipePath)));
      return pattern ? pattern(socket, parts, module) : module.writeRequest(socket, parts);
    },
  });
  out.push('result=' + tunnel.result);
  if (tunnel.statusByte) out.push('status_byte=' + tunnel.statusByte);
  out.push('worker_start_us=' + us(tunnel.workerStartedAt));
  out.push('request_start_us=' + us(tunnel.requestStartedAt));
  out.push('status_us=' + us(tunnel.statusAt));
  out.push('connected_ms=' + msSince(tunnel.connectedAt, tunnel.workerStartedAt));
  out.push('status_ms=' + msSince(tunnel.statusAt, tunnel.workerStartedAt));
  if (tunnel.result === 'running') {
    if (options.secondClient) out.push('second_client_after_r=' + (await tryConnect(tunnel.pipePath)));
    await new Promise((resolve) => setTimeout(resolve, options.runningMs));
    if (options.afterRunning === 'exit') {
      report();
      process.exit(0);   // the tunnel still open
    }
    await tunnel.close();
  } else {
    await tunnel.ended;
  }
  if (tunnel.error) out.push('start_error=' + tunnel.error.message);
  out.push('worker_exit=' + (tunnel.exitCode === null ? 'unknown' : tunnel.exitCode));
  report();
}

main(process.argv.slice(2)).catch((error) => {
  out.push('error=' + String(error && error.message).replace(/\s+/g, ' '));
  report();
  process.exitCode = 1;
});
