// The ES module entry: import { openTunnel } from 'qorl-tunnel'. Built-ins
// come by import, so that a bundler can take it as it is; the implementation
// is index.js, shared with index.cjs.
import childProcess from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import events from 'node:events';
import stream from 'node:stream';
import url from 'node:url';
import implementation from './index.js';
import nativePipeImplementation from './native-pipe.js';

// The native part is found beside this entry, or beside a bundle of it (in
// a CommonJS bundle import.meta is empty and __dirname is the bundle's).
const entryDir = import.meta.url ? path.dirname(url.fileURLToPath(import.meta.url)) : __dirname;
const nativePipe = nativePipeImplementation.withBuiltins({ events, path, stream }, entryDir);
const tunnel = implementation.withBuiltins({ childProcess, crypto, fs, net, path, nativePipe });
export default tunnel;
export const {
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
} = tunnel;
