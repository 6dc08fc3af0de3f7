'use strict';
// qorl.exe as its developers write it: Node.js for Windows, installed as
// C:\Program Files\QORL\qorl.exe, runs this script, which opens a tunnel with
// clients/node and reports in the file named by --report (under Wine, Node
// cannot open a Unix pipe as its standard output), one "name=value" line each:
//   result=running|config-rejected|...|setup-refused|spawn-failed|exited|timeout
//   status_byte=R|C|...   the byte itself, when one came
//   worker_exit=N|unknown   the worker's exit status once the run is over
//   status_ms, connected_ms: milliseconds since the worker's start, -1: never
//   worker_start_us, request_start_us, status_us: the performance counter, us,
//                    at the events spawned, connected (just before the first
//                    write) and status
//   second_client=refused|connected   (--second-client)
//   second_client_after_r=refused|connected
//   started=FILE     the file name the start function started
//   resolved_ms      openTunnel's resolution, since the worker's start
//   status_to_resolved_ms   from the status byte to that resolution
//   exited_to_resolved_ms   from the exit status's event to that resolution
//   close_ms         from close() to its resolution
//   closed_by=application|worker   what `ended` gave
//   start_error=TEXT start_error_code=CODE start_error_win=N|null   the tunnel's error
//   reason=TEXT check_line=L check_column=C   config-rejected with the checker
//   second_open=CODE    (--second-open) a second openTunnel while running
//   error=TEXT error_code=CODE error_name=NAME   the module threw or rejected
//   child_exit=N     the started worker's exit status, when openTunnel rejected
//   check=JSON       (--check FILE) what checkConfig resolved to
//   identify_protocol=P identify_core_hex=HEX   (--identify) what identify()
//                    resolved to, the core's version in hexadecimal (it may
//                    hold line feeds); else identify_exit=N|null and error_code
//   install_passed=0|1 install_installed=0|1 install_application=PATH
//                    (--check-install) what checkInstall() resolved to
//   leftover_timers=N    the module's timers still keeping the event loop
//                    alive once the tunnel has ended
//   exit_after_report_ms=N   how long the process lived on after this report
//   leftover=none|NAMES   what else still keeps it alive 3 s later, that did
//                    not before openTunnel (libuv takes a while under Wine
//                    to close the pipe's listening instances, which Node's
//                    'close' event does not wait for)
//   reopen=RESULT|CODE   (--reopen) openTunnel again once the awaited promise
//                    (the record's or the AbortError's `ended`) has settled
//   pipe=native|javascript   which pipe served the run
//   client_pid=N     client-refused: the dropped client's process ID
//   intruder_pid=N, intruder_NAME=VALUE   (--intruder) its process ID and report
// Options:
//   --report FILE        where the report goes (required)
//   --module PATH        the module (default: clients/node of this checkout)
//   --worker PATH        the worker (default: the module's default path)
//   --config FILE --geoip FILE --geosite FILE   the payloads
//   --pattern parts|whole|chunks|stream   how the request is written:
//                        the module's way, one write in all, 64 KiB writes
//                        queued at once, 64 KiB writes that wait for 'drain'
//   --after-running close|exit|wait   close the pipe, exit with the tunnel
//                        open, or wait for the tunnel to end by itself
//   --running-ms MS      keep the tunnel open this long first (default 0)
//   --exit-file FILE     start the worker through a launcher that outlives
//                        this process and writes the worker's exit status here
//   --bad-key            start the worker with a key that names no pipe
//   --wrong-parent       start the worker with another process's identifier
//   --start never-exits|throws|exit-N|no-pid   a start function whose exit
//                        status never settles, one that throws, one that
//                        starts nothing and reports the exit status N, or one
//                        that starts the worker but does not say its ID
//   --unprotected-pipe   Node's own pipe instead of the native one
//   --intruder PATH      before the worker starts, run pipe_intruder.exe on
//                        the pipe and wait until it has connected
//   --pid-delay-ms MS    report the started worker's ID only this much later
//   --start-delay-ms MS  start the worker only this much later (its ID with it)
//   --abort connected|running   abort the signal at the connection or after 'R'
//   --no-wait            report without waiting for the worker's exit
//   --status-limit-ms MS the first openTunnel's statusTimeLimitMs
//   --parent-window HEX  the parentWindow option: the bytes in hexadecimal
//   --reopen             see reopen= above
//   --second-client      once the worker has connected (before the request)
//                        and again after 'R', try to connect a client of our own
//   --second-open        after 'R', call openTunnel again
//   --check FILE         only run checkConfig on the file
//   --identify           only run identify() (with --worker, its path)
//   --check-install      run checkInstall() first (with --install-check PATH,
//                        that program); alone, only that
//   --example ARGS...    only run the module's examples/tunnel-app.mjs with
//                        the arguments, which imports the package by its
//                        name, its output as the report and example_exit=N
//                        at its end
// Launcher mode: --launch EXIT_FILE WORKER ARGS...
//
// The script runs itself once more, detached, and waits: the run that opens
// the tunnel then has a Windows process as its parent (the one that
// --wrong-parent names), and its input and output are on NUL. Its errors go
// to this process's standard error, which the harness makes a file: under
// Wine, a Node whose standard streams are Unix pipes can neither open them
// nor close a named-pipe socket (destroy() never completes and the worker
// never sees the pipe close).
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const DEFAULT_MODULE = path.join(__dirname, '..', '..', '..', 'clients', 'node');
const { spawnDetached } = require(DEFAULT_MODULE);

function launch(exitFile, file, args) {
  const worker = spawnDetached(file, args);
  fs.writeFileSync(exitFile + '.pid', String(worker.pid));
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
    else if (name === '--wrong-parent') options.wrongParent = true;
    else if (name === '--start') options.start = value();
    else if (name === '--abort') options.abort = value();
    else if (name === '--no-wait') options.noWait = true;
    else if (name === '--status-limit-ms') options.statusLimitMs = Number(value());
    else if (name === '--reopen') options.reopen = true;
    else if (name === '--parent-window') options.parentWindow = Buffer.from(value(), 'hex');
    else if (name === '--second-client') options.secondClient = true;
    else if (name === '--second-open') options.secondOpen = true;
    else if (name === '--check') options.check = value();
    else if (name === '--identify') options.identify = true;
    else if (name === '--check-install') options.checkInstall = true;
    else if (name === '--install-check') options.installCheck = value();
    else if (name === '--unprotected-pipe') options.unprotectedPipe = true;
    else if (name === '--intruder') options.intruder = value();
    else if (name === '--pid-delay-ms') options.pidDelayMs = Number(value());
    else if (name === '--start-delay-ms') options.startDelayMs = Number(value());
    else if (name === '--example') return { ...options, example: argv.slice(i + 1) };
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
const msSince = (t, from) => (t > 0n && from > 0n ? (Number(t - from) / 1e6).toFixed(1) : '-1');
const oneLine = (text) => String(text).replace(/\s+/g, ' ');

// pipe_intruder.exe on the pipe; resolves once it has said whether it got
// the pipe, with its report to come.
function startIntruder(program, pipePath) {
  const intruder = childProcess.spawn(program, [pipePath], { stdio: ['ignore', 'pipe', 'inherit'], windowsHide: true });
  let text = '';
  const reported = new Promise((resolve) => {
    intruder.stdout.on('data', (bytes) => { text += bytes.toString('latin1'); });
    intruder.once('close', () => resolve(text));
    intruder.once('error', (error) => resolve('error=' + error.message + '\n'));
  });
  return new Promise((resolve) => {
    const check = () => {
      if (/connected=/.test(text) || intruder.exitCode !== null) return resolve({ pid: intruder.pid, reported });
      setTimeout(check, 10);
    };
    check();
  });
}

let reportFile = null;
const out = [];
function report() {
  if (reportFile) fs.writeFileSync(reportFile, out.map((line) => line + '\n').join(''));
}

// Adds exit_after_report_ms: how long the inner run lived on after its last
// report, with nothing left to do.
function runInner(argv) {
  const inner = childProcess.spawn(process.execPath, [__filename, '--inner', ...argv],
    { detached: true, stdio: ['ignore', 'ignore', 'inherit'], windowsHide: true });
  inner.on('exit', (code) => {
    process.exitCode = code;
    const file = argv[argv.indexOf('--report') + 1];
    const reported = fs.existsSync(file) ? /^report_at_ms=(\d+)$/m.exec(fs.readFileSync(file, 'latin1')) : null;
    if (reported) fs.appendFileSync(file, 'exit_after_report_ms=' + (Date.now() - Number(reported[1])) + '\n');
  });
  inner.on('error', () => { process.exitCode = 3; });
}

function exitOf(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    const timer = setTimeout(resolve, ms, 'unknown');
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// The example as an application runs it: `import ... from 'qorl-tunnel'`
// finds the package by its name (the package the example is in).
function runExample(args, moduleDir) {
  const output = fs.openSync(reportFile, 'w');
  const example = childProcess.spawn(process.execPath,
    [path.join(moduleDir, 'examples', 'tunnel-app.mjs'), ...args], { stdio: ['ignore', output, output] });
  return exitOf(example, 60000).then((code) => {
    fs.writeSync(output, 'example_exit=' + code + '\n');
    fs.closeSync(output);
  });
}

// The start function the options ask for; `child` keeps what it started.
function startFunction(options, module, started) {
  if (options.exitFile) {
    return (file, args) => {
      const launcher = [__filename, '--launch', options.exitFile, file, ...args];
      spawnDetached(process.execPath, launcher).unref();
      // The exit status goes to the file; the worker's ID to another.
      const workerPid = new Promise((resolve) => {
        const read = () => (fs.existsSync(options.exitFile + '.pid')
          ? resolve(Number(fs.readFileSync(options.exitFile + '.pid', 'latin1'))) : setTimeout(read, 10));
        read();
      });
      return { workerPid };
    };
  }
  if (options.start === 'throws') return () => { throw new Error('no way to start it'); };
  // The helper's own statuses without the helper: Wine never shows the prompt.
  const helperExit = /^exit-(\d+)$/.exec(options.start || '');
  if (helperExit) return () => ({ exited: Promise.resolve(Number(helperExit[1])) });
  return (file, args, startOptions) => {
    if (options.start === 'no-pid') {
      spawnDetached(file, args);
      return {};
    }
    if (options.pidDelayMs !== undefined) {
      const child = spawnDetached(file, args);
      started.child = child;
      const later = new Promise((resolve) => setTimeout(() => resolve(child.pid), options.pidDelayMs));
      return { workerPid: later, exited: exitOf(child, 120000).then((code) => (code === 'unknown' ? null : code)) };
    }
    if (options.badKey) args = [args[0], args[1].replace(/:.*/, ':' + 'f'.repeat(32))];
    if (options.wrongParent) args = [args[0], args[1].replace(/^\d+/, String(process.ppid))];
    started.child = module.defaultStartWorker(file, args, startOptions);
    if (options.start === 'never-exits') return { exited: new Promise(() => {}), workerPid: started.child.pid };
    return started.child;
  };
}

async function main(argv) {
  if (argv[0] === '--launch') return launch(argv[1], argv[2], argv.slice(3));
  if (argv[0] !== '--inner') return runInner(argv);
  argv = argv.slice(1);
  const options = parse(argv);
  reportFile = options.report;
  if (!reportFile) throw new Error('--report FILE is required');
  if (options.example) return runExample(options.example, options.module || DEFAULT_MODULE);
  const module = require(options.module || DEFAULT_MODULE);
  if (options.check) {
    out.push('check=' + JSON.stringify(await module.checkConfig(fs.readFileSync(options.check))));
    return report();
  }
  if (options.identify) {
    const identity = await module.identify({ workerPath: options.worker }).catch((error) => {
      out.push('identify_exit=' + error.exitCode, 'error_code=' + error.code);
      throw error;
    });
    out.push('identify_protocol=' + identity.protocol, 'identify_core_hex=' + Buffer.from(identity.coreVersion).toString('hex'));
    return report();
  }
  if (options.checkInstall) {
    const install = await module.checkInstall({ installCheckPath: options.installCheck });
    out.push('install_passed=' + Number(install.passed), 'install_installed=' + Number(install.installed),
      'install_application=' + install.applicationPath);
    if (options.config === undefined) return report();
  }
  const pattern = PATTERNS[options.pattern];
  if (pattern === undefined) throw new Error('unknown pattern ' + options.pattern);
  const abort = new AbortController();
  const events = {};
  const started = { child: null };
  const start = startFunction(options, module, started);
  let pipePath;
  let intruder = null;
  const baseline = process.getActiveResourcesInfo();

  let tunnel;
  try {
    tunnel = await module.openTunnel({
      statusTimeLimitMs: options.statusLimitMs,
      parentWindow: options.parentWindow,
      workerPath: options.worker,
      config: options.config,
      geoip: options.geoip,
      geosite: options.geosite,
      signal: abort.signal,
      onEvent: (event) => {
        events[event.type] = event.time;
        if (event.type === 'connected' && options.abort === 'connected') abort.abort();
      },
      startWorker: async (file, args, startOptions) => {
        pipePath = module.tunnelPipePath(args[1].slice(args[1].indexOf(':') + 1));
        if (options.intruder) intruder = await startIntruder(options.intruder, pipePath);
        if (options.startDelayMs) await new Promise((resolve) => setTimeout(resolve, options.startDelayMs));
        return start(file, args, startOptions);
      },
      unprotectedPipe: options.unprotectedPipe,
      writeRequest: async (socket, parts) => {
        if (options.secondClient) out.push('second_client=' + (await tryConnect(pipePath)));
        return pattern ? pattern(socket, parts, module) : module.writeRequest(socket, parts);
      },
    });
  } catch (error) {
    out.push('error_name=' + error.name, 'error_code=' + error.code);
    if (options.reopen && error.ended) {
      await error.ended;
      await reopen(module, options);
    }
    if (started.child) out.push('child_exit=' + (await exitOf(started.child, 30000)));
    throw error;
  }
  const resolvedAt = process.hrtime.bigint();
  out.push('result=' + tunnel.result, 'pipe=' + tunnel.pipe);
  if (tunnel.result === 'client-refused') out.push('client_pid=' + tunnel.clientPid);
  if (intruder) {
    out.push('intruder_pid=' + intruder.pid);
    for (const line of (await intruder.reported).split(/\r?\n/)) if (line) out.push('intruder_' + line);
  }
  if (started.child) out.push('started=' + path.basename(started.child.spawnfile));
  if (tunnel.statusByte) out.push('status_byte=' + tunnel.statusByte);
  if (tunnel.reason != null) out.push('reason=' + tunnel.reason);
  if (tunnel.check != null) out.push('check_line=' + tunnel.check.line, 'check_column=' + tunnel.check.column);
  out.push('worker_start_us=' + us(events.spawned || 0n));
  out.push('request_start_us=' + us(events.connected || 0n));
  out.push('status_us=' + us(events.status || 0n));
  out.push('connected_ms=' + msSince(events.connected || 0n, events.spawned || 0n));
  out.push('status_ms=' + msSince(events.status || 0n, events.spawned || 0n));
  out.push('resolved_ms=' + msSince(resolvedAt, events.spawned || 0n));
  out.push('status_to_resolved_ms=' + msSince(resolvedAt, events.status || 0n));
  out.push('exited_to_resolved_ms=' + msSince(resolvedAt, events.exited || 0n));
  if (tunnel.result === 'running') {
    if (options.secondClient) out.push('second_client_after_r=' + (await tryConnect(tunnel.pipePath)));
    if (options.secondOpen) {
      const second = await module.openTunnel({ config: options.config }).then((t) => t.result, (error) => error.code);
      out.push('second_open=' + second);
    }
    await new Promise((resolve) => setTimeout(resolve, options.runningMs));
    if (options.afterRunning === 'exit') {
      report();
      process.exit(0);   // the tunnel still open
    }
    if (options.abort === 'running') abort.abort();
    else if (options.afterRunning === 'close') {
      const closing = process.hrtime.bigint();
      await tunnel.close();
      out.push('close_ms=' + msSince(process.hrtime.bigint(), closing));
    }
  }
  if (options.noWait) {
    report();
    process.exit(0);   // the exit status would only come after the bound
  }
  const end = await tunnel.ended;
  out.push('closed_by=' + end.closedBy);
  if (tunnel.error) {
    out.push('start_error=' + oneLine(tunnel.error.message), 'start_error_code=' + tunnel.error.code,
      'start_error_win=' + tunnel.error.winError);
  }
  out.push('worker_exit=' + (tunnel.exitCode === null ? 'unknown' : tunnel.exitCode));
  const timers = (names) => names.filter((name) => name === 'Timeout').length;
  out.push('leftover_timers=' + (timers(process.getActiveResourcesInfo()) - timers(baseline)));
  out.push('leftover=' + (await leftover(baseline)));
  if (options.reopen) await reopen(module, options);
  out.push('report_at_ms=' + Date.now());
  report();
}

async function leftover(baseline) {
  const left = () => {
    const names = process.getActiveResourcesInfo();
    for (const name of baseline) {
      const at = names.indexOf(name);
      if (at >= 0) names.splice(at, 1);
    }
    return names;
  };
  // Our own timer has fired whenever we look.
  for (let waited = 0; waited < 3000 && left().length > 0; waited += 50)
    await new Promise((resolve) => setTimeout(resolve, 50));
  return left().length === 0 ? 'none' : left().join(' ');
}

async function reopen(module, options) {
  const again = await module.openTunnel({ config: options.config }).catch((error) => error);
  out.push('reopen=' + (again.result || again.code));
  if (again.result) await again.close();
}

main(process.argv.slice(2)).catch((error) => {
  process.exitCode = 1;
  process.stderr.write(String((error && error.stack) || error) + '\n');
  out.push('error=' + oneLine(error && error.message));
  report();
});
