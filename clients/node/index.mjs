// The ES module entry: import { openTunnel } from 'qorl-tunnel'. Built-ins
// come by import, so that a bundler can take it as it is; the implementation
// is index.js, shared with index.cjs.
import childProcess from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import implementation from './index.js';

const tunnel = implementation.withBuiltins({ childProcess, crypto, fs, net, path });
export default tunnel;
export const {
  openTunnel,
  checkConfig,
  checkInstall,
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
} = tunnel;
