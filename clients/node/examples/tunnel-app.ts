// A qorl.exe main script in TypeScript: asks the installed worker which core
// it loads, checks that this qorl.exe is the installed one and that the
// installation is protected, opens the tunnel (Ctrl+C aborts it), names the
// outcome, keeps the tunnel up for a few seconds and closes it.
//   qorl.exe tunnel-app.js [--seconds N]      (bundled, or compiled by tsc)
// Exit status 0 when the tunnel ran and close() gave the worker's status 0,
// 1 otherwise. Compiled in the package's tests with --strict and
// --exactOptionalPropertyTypes, and bundled by esbuild and run under Wine.
import {
  checkInstall, identify, isQorlError, openTunnel, ERR_QORL_IDENTIFY_FAILED, ERR_QORL_INSTALL_CHECK_FAILED,
  type AbortError, type Tunnel, type TunnelEvent,
} from 'qorl-tunnel';

// One tun inbound named tun_qorl, direct and blocked outbounds, private
// addresses direct: a configuration the worker's allow-list accepts.
const CONFIG = JSON.stringify({
  inbounds: [{ tag: 'tun-in', protocol: 'tun', settings: { name: 'tun_qorl', mtu: 1500 } }],
  outbounds: [{ protocol: 'freedom', tag: 'direct' }, { protocol: 'blackhole', tag: 'block' }],
  routing: { domainStrategy: 'AsIs', rules: [{ type: 'field', ip: ['geoip:private'], outboundTag: 'direct' }] },
});

function secondsArgument(argv: string[]): number {
  if (argv.length === 0) return 3;
  const seconds = Number(argv[1]);
  if (argv.length !== 2 || argv[0] !== '--seconds' || !(seconds >= 0)) throw new Error('usage: tunnel-app [--seconds N]');
  return seconds;
}

// What a support engineer needs to read, for each result.
function explain(tunnel: Tunnel): string {
  switch (tunnel.result) {
    case 'running': return 'the tunnel is up';
    case 'config-rejected': return 'the configuration was refused: ' + (tunnel.reason ?? 'no checker installed');
    case 'failed': case 'filter-busy': case 'driver-missing': case 'adapter-failed':
      return 'the worker failed to start the core (status byte ' + tunnel.statusByte + ')';
    case 'spawn-failed': return 'the worker could not be started: ' + tunnel.error.message;
    case 'elevation-declined': return 'the elevation prompt was declined';
    case 'setup-refused': return 'the worker refused this qorl.exe or the installation (see checkInstall)';
    case 'exited': return 'the worker exited without connecting';
    case 'timeout': return 'no answer in time';
    case 'client-refused': return 'another program connected to the pipe (process ' + tunnel.clientPid + ')';
    case 'worker-pid-unknown': return 'the start function did not name the worker';
    default: {
      const unnamed: never = tunnel;
      return unnamed;
    }
  }
}

// Before the prompt: the worker's versions, and whether the worker would
// accept this qorl.exe at all. A null answer means: go on and open.
async function refusalBeforeOpening(): Promise<string | null> {
  try {
    const identity = await identify();
    console.log('worker: ' + identity.protocol + ', core: ' + identity.coreVersion);
  } catch (error) {
    if (isQorlError(error) && error.code === ERR_QORL_IDENTIFY_FAILED) return 'no usable worker: ' + error.message;
    throw error;
  }
  try {
    const install = await checkInstall();
    if (!install.installed) return 'this qorl.exe is not the installed one, ' + install.applicationPath;
    const failing = install.findings.flatMap((finding) => (finding.passed ? [] : [finding.path + ': ' + finding.reason]));
    if (!install.passed) return 'the installation is not protected: ' + failing.join('; ');
    console.log('installation: protected, and this is the installed qorl.exe');
  } catch (error) {
    // An installation without the checker: the tunnel's own answer will tell.
    if (!isQorlError(error) || error.code !== ERR_QORL_INSTALL_CHECK_FAILED) throw error;
    console.log('installation: not checked (' + error.message + ')');
  }
  return null;
}

function onEvent(event: TunnelEvent): void {
  if (event.type === 'status') console.log('status byte ' + event.statusByte + ' (' + event.result + ')');
  else if (event.type === 'exited') console.log('worker exit status ' + String(event.exitCode));
}

// Resolves after the time, on Ctrl+C, or when the tunnel ends by itself.
type Why = 'time' | 'interrupted' | 'ended';
function keptOpen(tunnel: Tunnel, seconds: number, signal: AbortSignal): Promise<Why> {
  return new Promise((resolve) => {
    const done = (why: Why): void => {
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
      resolve(why);
    };
    const onAbort = (): void => done('interrupted');
    const timer = setTimeout(done, seconds * 1000, 'time');
    signal.addEventListener('abort', onAbort);
    void tunnel.ended.then(() => done('ended'));
  });
}

async function main(): Promise<number> {
  const seconds = secondsArgument(process.argv.slice(2));
  const refusal = await refusalBeforeOpening();
  if (refusal !== null) {
    console.log(refusal);
    return 1;
  }
  // Ctrl+C before the outcome aborts the start; after 'R' it closes the tunnel.
  const abort = new AbortController();
  const onInterrupt = (): void => abort.abort(new Error('interrupted'));
  process.once('SIGINT', onInterrupt);
  try {
    const tunnel = await openTunnel({ config: CONFIG, signal: abort.signal, onEvent });
    console.log('openTunnel: ' + tunnel.result + ': ' + explain(tunnel));
    if (tunnel.result !== 'running') {
      const end = await tunnel.ended;
      console.log('ended: closed by ' + end.closedBy + ', exit status ' + String(end.exitCode));
      return 1;
    }
    const why = await keptOpen(tunnel, seconds, abort.signal);
    const exitCode = await tunnel.close();
    const end = await tunnel.ended;
    console.log('close() after ' + why + ': worker exit status ' + String(exitCode) + ', closed by ' + end.closedBy);
    return why !== 'ended' && exitCode === 0 ? 0 : 1;
  } catch (error) {
    if (!(error instanceof Error && error.name === 'AbortError')) throw error;
    const end = await (error as AbortError).ended;
    console.log('aborted before the outcome; the worker exited with ' + String(end.exitCode));
    return 1;
  } finally {
    process.removeListener('SIGINT', onInterrupt);
  }
}

main().then((status) => { process.exitCode = status; }, (error: unknown) => {
  console.error(isQorlError(error) ? error.code + ': ' + error.message : String(error));
  process.exitCode = 1;
});
