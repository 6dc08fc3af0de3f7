// A qorl.exe main script: opens the tunnel, keeps it up for a few seconds or
// until Ctrl+C, and closes it.
//   qorl.exe tunnel-app.mjs [--config FILE] [--seconds N]
// Exit status 0 when the tunnel ran and close() gave the worker's status 0,
// 1 otherwise. An ES module that imports the package by its name, which
// Node and bundlers resolve from here to the package itself; esbuild makes
// a bundle of either format from it as it is.
import fs from 'node:fs';
import { openTunnel } from 'qorl-tunnel';

// One tun inbound named tun_qorl, direct and blocked outbounds, private
// addresses direct: a configuration the worker's allow-list accepts.
const BUILT_IN_CONFIG = JSON.stringify({
  inbounds: [{ tag: 'tun-in', protocol: 'tun', settings: { name: 'tun_qorl', mtu: 1500 } }],
  outbounds: [{ protocol: 'freedom', tag: 'direct' }, { protocol: 'blackhole', tag: 'block' }],
  routing: {
    domainStrategy: 'AsIs',
    rules: [{ type: 'field', ip: ['geoip:private'], outboundTag: 'direct' }],
  },
}, null, 2);

const USAGE = 'usage: qorl.exe tunnel-app.mjs [--config FILE] [--seconds N]';

function parseArguments(argv) {
  const settings = { configFile: null, seconds: 3 };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(USAGE);
    if (name === '--config') settings.configFile = value;
    else if (name === '--seconds' && Number(value) >= 0) settings.seconds = Number(value);
    else throw new Error(USAGE);
  }
  return settings;
}

// Resolves after the time, on Ctrl+C, or when the tunnel ends by itself.
function keepOpen(tunnel, seconds) {
  return new Promise((resolve) => {
    const done = (why) => {
      clearTimeout(timer);
      process.removeListener('SIGINT', onInterrupt);
      resolve(why);
    };
    const onInterrupt = () => done('interrupted');
    const timer = setTimeout(done, seconds * 1000, 'time');
    process.once('SIGINT', onInterrupt);
    tunnel.ended.then(() => done('ended'));
  });
}

async function main() {
  const { configFile, seconds } = parseArguments(process.argv.slice(2));
  const config = configFile === null ? BUILT_IN_CONFIG : fs.readFileSync(configFile, 'utf8');
  console.log('Configuration sent (' + (configFile === null ? 'built in' : configFile) + '):');
  console.log(config);

  const tunnel = await openTunnel({ config });
  console.log('openTunnel: ' + tunnel.result + (tunnel.statusByte ? " (status byte '" + tunnel.statusByte + "')" : ''));
  if (tunnel.result === 'config-rejected' && tunnel.check)
    console.log('reason: line ' + tunnel.check.line + ', column ' + tunnel.check.column + ': ' + tunnel.reason);
  if (tunnel.result === 'spawn-failed') console.log('error: ' + tunnel.error.message);
  if (tunnel.result !== 'running') {
    const end = await tunnel.ended;
    console.log('worker exit status: ' + end.exitCode);
    return 1;
  }

  console.log('Tunnel up; closing it in ' + seconds + ' s or on Ctrl+C');
  const why = await keepOpen(tunnel, seconds);
  if (why === 'ended') {
    const end = await tunnel.ended;
    console.log('the tunnel ended by itself (closed by the ' + end.closedBy + '), worker exit status ' + end.exitCode);
    return 1;
  }
  const exitCode = await tunnel.close();
  console.log('close(): worker exit status ' + exitCode);
  return exitCode === 0 ? 0 : 1;
}

main().then((status) => { process.exitCode = status; }, (error) => {
  console.error(error.code ? error.code + ': ' + error.message : error.message);
  process.exitCode = 1;
});
