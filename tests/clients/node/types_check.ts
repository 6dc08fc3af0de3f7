// Compiled, not run, against the installed package's index.d.ts under
// --strict --exactOptionalPropertyTypes: each option, every result narrowed
// by its name, the events and the error codes as an application uses them.
// The @ts-expect-error lines must fail to compile.
import {
  openTunnel, checkConfig, checkInstall, identify, isQorlError, RESULTS, ERR_QORL_TUNNEL_OPEN, ERR_QORL_SPAWN_FAILED,
  ERR_QORL_INSTALL_CHECK_FAILED, ERR_QORL_IDENTIFY_FAILED, type Tunnel, type TunnelResult, type TunnelEvent,
  type AbortError, type TunnelOpenError, type TunnelEnd, type ClosedBy, type IdentifyError, type WorkerIdentity,
} from 'qorl-tunnel';
import { spawn } from 'node:child_process';

function describe(tunnel: Tunnel): string {
  switch (tunnel.result) {
    case 'running': return 'up, byte ' + tunnel.statusByte;
    case 'config-rejected': return 'refused: ' + (tunnel.reason ?? tunnel.check?.reason ?? 'no checker');
    case 'failed': case 'filter-busy': case 'driver-missing': case 'adapter-failed':
      return 'worker failure ' + tunnel.statusByte.charCodeAt(0);
    case 'spawn-failed': {
      const winError: number | null | undefined = tunnel.error.winError;
      return 'could not start: ' + tunnel.error.code + ' ' + (winError ?? '') + (tunnel.error.helperMessage ?? '');
    }
    case 'setup-refused': case 'elevation-declined': case 'exited': case 'timeout': {
      const none: null = tunnel.statusByte;
      return tunnel.result + String(none);
    }
    case 'client-refused': case 'worker-pid-unknown': {
      const pid: number | null = tunnel.clientPid;
      return 'the pipe served no proven worker ' + String(pid) + tunnel.pipe;
    }
    default: {
      const unknown: never = tunnel;   // every result is named above
      return unknown;
    }
  }
}

function onlyWhereTheyBelong(tunnel: Tunnel): void {
  // @ts-expect-error: reason exists only on config-rejected
  console.log(tunnel.reason);
  // @ts-expect-error: error exists only on spawn-failed
  console.log(tunnel.error);
  if (tunnel.result === 'running') {
    // @ts-expect-error: not on a running tunnel either
    console.log(tunnel.check);
  }
}

function onEvent(event: TunnelEvent): void {
  const at: bigint = event.time;
  if (event.type === 'status') console.log(event.statusByte, event.result, at);
  else if (event.type === 'exited') console.log(event.exitCode ?? 'unknown');
  else if (event.type === 'spawned') console.log(event.pid);
}

async function retryAfterAbort(config: string, signal: AbortSignal | undefined): Promise<Tunnel> {
  try {
    // An optional option that may be undefined, as `undefined` counts as absent.
    return await openTunnel({ config, signal, workerPath: undefined, parentWindow: undefined });
  } catch (error) {
    // Both errors' `ended` give the run's end, as a tunnel record's does.
    let end: TunnelEnd;
    if (error instanceof Error && error.name === 'AbortError') end = await (error as AbortError).ended;
    else if (isQorlError(error) && error.code === ERR_QORL_TUNNEL_OPEN) end = await (error as TunnelOpenError).ended;
    else throw error;
    console.log('the other run ended', end.closedBy, end.exitCode);
    return openTunnel({ config });
  }
}

async function application(): Promise<number> {
  const abort = new AbortController();
  const tunnel: Tunnel = await openTunnel({
    config: '{"inbounds":[]}',
    geoip: Buffer.alloc(0),
    geosite: new Uint8Array(0),
    workerPath: 'C:\\Program Files\\QORL\\app\\resources\\bin\\qorl-worker.exe',
    startWorker: (file, args, options) => spawn(file, options.parentWindow === null ? args : [...args, options.parentWindow],
      { detached: true }),
    connectTimeLimitMs: 60000,
    statusTimeLimitMs: 30000,
    signal: abort.signal,
    onEvent,
    checkerPath: 'C:\\qorl-config-check.exe',
    writeRequest: async (socket, parts) => { for (const part of parts) socket.write(part); },
    parentWindow: Buffer.alloc(8, 1),
  });
  await openTunnel({ config: Buffer.from('{}'), startWorker: async () => ({ exited: Promise.resolve(0) }) });
  await openTunnel({ config: '{}', startWorker: () => undefined });
  const pid = await openTunnel({ config: '{}', startWorker: () => ({ workerPid: Promise.resolve(4242) }), unprotectedPipe: false });
  const served: 'native' | 'javascript' = pid.pipe;
  console.log(served, pid.result === 'client-refused' ? pid.clientPid : 'none');
  // @ts-expect-error: the opt-out is a boolean
  await openTunnel({ config: '{}', unprotectedPipe: 'yes' });
  // @ts-expect-error: a result the module never gives
  const wrong: TunnelResult = 'closed';
  // @ts-expect-error: an option the module refuses
  await openTunnel({ config: '{}', statusTimeLimit: 5 });
  // @ts-expect-error: the configuration is required
  await openTunnel({});
  // @ts-expect-error: the window handle is bytes, not a number
  await openTunnel({ config: '{}', parentWindow: 5 });

  console.log(describe(tunnel), await retryAfterAbort('{}', undefined));
  onlyWhereTheyBelong(tunnel);
  const check = await checkConfig(Buffer.from('{}'), { checkerPath: 'x' });
  if (!check.accepted) console.log(check.reason?.length);
  const install = await checkInstall({ installCheckPath: undefined }).catch((error: unknown) => {
    if (isQorlError(error) && error.code === ERR_QORL_INSTALL_CHECK_FAILED) return null;
    throw error;
  });
  const portable: boolean | undefined = install ? !install.installed : undefined;
  console.log(portable, install?.applicationPath.length);
  for (const finding of install?.findings ?? []) {
    if (!finding.passed) console.log(finding.path, finding.problem, finding.reason, finding.sid, finding.rights);
  }
  const end = await tunnel.ended;
  const who: ClosedBy = end.closedBy;
  // @ts-expect-error: a run that started no worker was closed by nobody
  const twoWays: 'application' | 'worker' = end.closedBy;
  if (end.closedBy === 'none') console.log('no worker was started', twoWays);
  const code: number | null = await tunnel.close();
  const exited: number | null = await tunnel.exited;
  console.log(RESULTS.R, who, code, exited, wrong, tunnel.exitCode, tunnel.key, tunnel.pipePath, ERR_QORL_SPAWN_FAILED);
  return end.exitCode ?? -1;
}

async function versions(): Promise<string> {
  try {
    const identity: WorkerIdentity = await identify({ workerPath: undefined });
    const protocol: 'QORL-WORKER/1' = identity.protocol;
    return protocol + ' ' + identity.coreVersion;
  } catch (error) {
    if (!isQorlError(error) || error.code !== ERR_QORL_IDENTIFY_FAILED) throw error;
    const status: number | null = (error as IdentifyError).exitCode;
    return status === 69 ? 'the core is missing or not the worker\'s' : (error as IdentifyError).stderr;
  }
}

// @ts-expect-error: identify takes the worker's path only
void identify({ checkerPath: 'C:\\qorl-config-check.exe' });
void versions();

application().catch((error: unknown) => {
  if (isQorlError(error)) return;
  throw error;
});
