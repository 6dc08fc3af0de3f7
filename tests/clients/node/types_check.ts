// Compiled, not run, against the installed package's index.d.ts: each
// option, the results, the events and the error codes as an application
// uses them. The @ts-expect-error lines must fail to compile.
import { openTunnel, checkConfig, RESULTS, type Tunnel, type TunnelResult, type TunnelEvent, type QorlErrorCode } from 'qorl-tunnel';
import { spawn } from 'node:child_process';

function describe(result: TunnelResult): string {
  switch (result) {
    case 'running': return 'up';
    case 'config-rejected': return 'refused configuration';
    case 'failed': case 'filter-busy': case 'driver-missing': case 'adapter-failed': return 'worker failure';
    case 'setup-refused': return 'the worker refused its parent, the installation or the request';
    case 'spawn-failed': return 'could not start';
    case 'elevation-declined': return 'declined';
    case 'exited': return 'exited without connecting';
    case 'timeout': return 'no answer';
    case 'client-refused': case 'worker-pid-unknown': return 'the pipe served no proven worker';
    default: {
      const unknown: never = result;   // every result is named above
      return unknown;
    }
  }
}

function onEvent(event: TunnelEvent): void {
  const at: bigint = event.time;
  if (event.type === 'status') console.log(event.statusByte, describe(event.result), at);
  else if (event.type === 'exited') console.log(event.exitCode ?? 'unknown');
  else if (event.type === 'spawned') console.log(event.pid);
}

function isQorlCode(code: QorlErrorCode): boolean {
  return code === 'ERR_QORL_TUNNEL_OPEN' || code === 'ERR_QORL_PIPE_FAILED' ||
    code === 'ERR_QORL_SPAWN_FAILED' || code === 'ERR_QORL_CHECK_FAILED' || code === 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE';
}

async function application(): Promise<number> {
  const abort = new AbortController();
  const tunnel: Tunnel = await openTunnel({
    config: '{"inbounds":[]}',
    geoip: Buffer.alloc(0),
    geosite: new Uint8Array(0),
    workerPath: 'C:\\Program Files\\QORL\\app\\resources\\bin\\qorl-worker.exe',
    startWorker: (file, args) => spawn(file, args, { detached: true }),
    connectTimeLimitMs: 60000,
    statusTimeLimitMs: 30000,
    signal: abort.signal,
    onEvent,
    checkerPath: 'C:\\qorl-config-check.exe',
    writeRequest: async (socket, parts) => { for (const part of parts) socket.write(part); },
  });
  await openTunnel({ config: Buffer.from('{}'), startWorker: async () => ({ exited: Promise.resolve(0) }) });
  await openTunnel({ config: '{}', startWorker: () => undefined });
  const pid = await openTunnel({ config: '{}', startWorker: () => ({ workerPid: Promise.resolve(4242) }), unprotectedPipe: false });
  const served: 'native' | 'javascript' = pid.pipe;
  console.log(served, pid.clientPid ?? 'none');
  // @ts-expect-error: the opt-out is a boolean
  await openTunnel({ config: '{}', unprotectedPipe: 'yes' });
  // @ts-expect-error: a result the module never gives
  const wrong: TunnelResult = 'closed';
  // @ts-expect-error: an option the module refuses
  await openTunnel({ config: '{}', statusTimeLimit: 5 });
  // @ts-expect-error: the configuration is required
  await openTunnel({});

  if (tunnel.result === 'config-rejected' && tunnel.check && !tunnel.check.accepted)
    console.log(tunnel.check.line, tunnel.check.column, tunnel.reason);
  if (tunnel.error) console.log(isQorlCode(tunnel.error.code), tunnel.error.message);
  const check = await checkConfig(Buffer.from('{}'), { checkerPath: 'x' });
  if (!check.accepted) console.log(check.reason?.length);
  const end = await tunnel.ended;
  const who: 'application' | 'worker' = end.closedBy;
  const code: number | null = await tunnel.close();
  const exited: number | null = await tunnel.exited;
  console.log(RESULTS.R, who, code, exited, wrong, tunnel.statusByte, tunnel.exitCode, tunnel.key, tunnel.pipePath);
  return end.exitCode ?? -1;
}

application().catch((error: { code?: string; name?: string }) => {
  if (error.name === 'AbortError' || error.code === 'ERR_QORL_TUNNEL_OPEN') return;
  throw error;
});
