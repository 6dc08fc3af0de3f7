// Types of qorl-tunnel: the application's side of the qorl-worker.exe tunnel pipe.
// For require (index.cjs); index.d.mts gives the same to import (index.mjs).
/// <reference types="node" />

import type { ChildProcess } from 'node:child_process';
import type { Duplex } from 'node:stream';

/** The named result of the status byte. */
export type StatusResult =
  | 'running'
  | 'config-rejected'
  | 'failed'
  | 'filter-busy'
  | 'driver-missing'
  | 'adapter-failed';

/** What openTunnel resolved with: a status byte's name or why none came. */
export type TunnelResult =
  | StatusResult
  | 'setup-refused'
  | 'spawn-failed'
  | 'elevation-declined'
  | 'exited'
  | 'timeout'
  // The native pipe: a client other than the started worker connected and
  // was dropped unread; or the start function did not say which process
  // the worker is, so no client could be proven.
  | 'client-refused'
  | 'worker-pid-unknown';

export const ERR_QORL_TUNNEL_OPEN: 'ERR_QORL_TUNNEL_OPEN';
export const ERR_QORL_PIPE_FAILED: 'ERR_QORL_PIPE_FAILED';
export const ERR_QORL_SPAWN_FAILED: 'ERR_QORL_SPAWN_FAILED';
export const ERR_QORL_CHECK_FAILED: 'ERR_QORL_CHECK_FAILED';
export const ERR_QORL_INSTALL_CHECK_FAILED: 'ERR_QORL_INSTALL_CHECK_FAILED';
export const ERR_QORL_NATIVE_PIPE_UNAVAILABLE: 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE';
export const ERR_QORL_IDENTIFY_FAILED: 'ERR_QORL_IDENTIFY_FAILED';

/** Codes of the errors the module rejects with or reports. */
export type QorlErrorCode =
  | typeof ERR_QORL_TUNNEL_OPEN
  | typeof ERR_QORL_PIPE_FAILED
  | typeof ERR_QORL_SPAWN_FAILED
  | typeof ERR_QORL_CHECK_FAILED
  | typeof ERR_QORL_INSTALL_CHECK_FAILED
  // The native pipe's prebuilt part did not load and unprotectedPipe was not set.
  | typeof ERR_QORL_NATIVE_PIPE_UNAVAILABLE
  | typeof ERR_QORL_IDENTIFY_FAILED;

/** Codes of argument errors, thrown at the call. */
export type ArgumentErrorCode = 'ERR_INVALID_ARG_TYPE' | 'ERR_INVALID_ARG_VALUE' | 'ERR_OUT_OF_RANGE';

export interface QorlError extends Error {
  code: QorlErrorCode;
  cause?: unknown;
}

/** The rejection of a second openTunnel while a tunnel is open. */
export interface TunnelOpenError extends QorlError {
  code: typeof ERR_QORL_TUNNEL_OPEN;
  /** The open tunnel's end, as its own `ended` gives it: openTunnel may then be called again. */
  ended: Promise<TunnelEnd>;
}

/** The `error` of a spawn-failed result. */
export interface SpawnError extends QorlError {
  code: typeof ERR_QORL_SPAWN_FAILED;
  /** Through the helper: the Win32 error from its "(error N)"; else absent or null. */
  winError?: number | null;
  /** Through the helper: its one line, "qorl-elevate: STEP failed (error N)". */
  helperMessage?: string | null;
  /** Through the helper: its standard error, at most 4 KiB, for logs. */
  stderr?: string;
}

/** True for the errors the module rejects with or reports (the QORL codes). */
export function isQorlError(value: unknown): value is QorlError;

/** The rejection of an aborted openTunnel. */
export interface AbortError extends Error {
  name: 'AbortError';
  code: 'ABORT_ERR';
  cause?: unknown;
  /** The aborted run's end: once it settles, openTunnel may be called again. */
  ended: Promise<TunnelEnd>;
}

/** What a start function gives back when it is not a ChildProcess. */
export interface StartedWorker {
  /** The worker's exit status; null or a rejection when it cannot be known. */
  exited?: PromiseLike<number | null> | undefined;
  /** The worker's process ID, which the native pipe requires of its client. */
  workerPid?: number | PromiseLike<number | null> | undefined;
}

/** The third argument of a start function. */
export interface StartWorkerOptions {
  /** The parentWindow option as the helper takes it: the handle in decimal; null without one. */
  parentWindow: string | null;
}

/** A ChildProcess of the elevation helper carries the worker's ID as it reports it. */
export type StartedChild = ChildProcess & { workerPid?: PromiseLike<number | null> | undefined };

export type StartWorker = (
  file: string,
  args: ['--worker-win-tun-v1', string],
  options: StartWorkerOptions,
) => StartedChild | StartedWorker | void | PromiseLike<StartedChild | StartedWorker | void>;

/** Times are process.hrtime.bigint() at the event. */
export type TunnelEvent =
  | { type: 'spawned'; time: bigint; pid?: number }
  | { type: 'connected'; time: bigint }
  | { type: 'request-written'; time: bigint }
  | { type: 'status'; time: bigint; statusByte: string; result: StatusResult }
  | { type: 'exited'; time: bigint; exitCode: number | null };

export type Bytes = string | Uint8Array;

/** An option set to undefined counts as absent. */
export interface OpenTunnelOptions {
  /** 1 to 16,777,216 bytes, no zero byte. */
  config: Bytes;
  /** Up to 33,554,432 bytes each; absent or empty: the installed file. */
  geoip?: Bytes | undefined;
  geosite?: Bytes | undefined;
  /** Absolute. Default: app\resources\bin\qorl-worker.exe beside qorl.exe. */
  workerPath?: string | undefined;
  /** Default: defaultStartWorker (the elevation helper beside the worker, else a detached spawn). */
  startWorker?: StartWorker | undefined;
  /** From the start to the worker's connection; default 120,000. */
  connectTimeLimitMs?: number | undefined;
  /** From the connection to the status byte; default 30,000. */
  statusTimeLimitMs?: number | undefined;
  /** Before the outcome: rejects with an AbortError; after 'R': closes the tunnel. */
  signal?: AbortSignal | undefined;
  onEvent?: ((event: TunnelEvent) => void) | undefined;
  /** Absolute; for the reason of a refused configuration. Default: qorl-config-check.exe beside the worker. */
  checkerPath?: string | undefined;
  /** Replaces how the request is written (the benchmark compares write patterns). */
  writeRequest?: ((socket: Duplex, parts: Buffer[]) => Promise<void>) | undefined;
  /**
   * BrowserWindow.getNativeWindowHandle(): 4 or 8 bytes, not zero; the elevation prompt's owner.
   * Refused (ERR_INVALID_ARG_VALUE) outside Electron's main process, where the window is not this process's.
   */
  parentWindow?: Uint8Array | undefined;
  /**
   * Use Node's own pipe instead of the native one: readable by every account,
   * and served to whichever client connects first. Also the only way where
   * the native part cannot load.
   */
  unprotectedPipe?: boolean | undefined;
}

/**
 * Who ended the run. 'application': close(), the signal or a time limit, or
 * the module's refusal of an unproven client; 'worker': the worker did (for a
 * running tunnel: it ended without close()); 'none': no worker was started
 * (spawn-failed, elevation-declined, the helper's usage status 64, or an
 * abort at the call).
 */
export type ClosedBy = 'application' | 'worker' | 'none';

export interface TunnelEnd {
  /** The worker's exit status (the helper's, through the helper); null when it cannot be known. */
  exitCode: number | null;
  closedBy: ClosedBy;
}

export interface ConfigCheck {
  file: '-';
  accepted: boolean;
  /** When refused: where the screen stopped (from 1) and why. */
  line?: number;
  column?: number;
  reason?: string;
}

/** What every tunnel record has, whatever its result. */
export interface TunnelRecord {
  /** The worker's exit status once known. */
  exitCode: number | null;
  key: string;
  pipePath: string;
  /** Which pipe served the run: the native one, or Node's (unprotectedPipe). */
  pipe: 'native' | 'javascript';
  /** The worker's exit status; null when it cannot be known within 15 s of the pipe's closing. */
  exited: Promise<number | null>;
  /** The pipe is closed and the worker has exited (or the 15 s have passed); openTunnel may be called again. */
  ended: Promise<TunnelEnd>;
  /** Closes the pipe (which stops the worker) and resolves with ended's exit status. */
  close(): Promise<number | null>;
}

/** A status byte came: the byte as it came, for logs ('failed' also for one the module does not know). */
export interface RunningTunnel extends TunnelRecord {
  result: 'running';
  statusByte: 'R';
}

export interface ConfigRejectedTunnel extends TunnelRecord {
  result: 'config-rejected';
  statusByte: 'C';
  /** When the checker is present: its answer and reason; else null. */
  check: ConfigCheck | null;
  reason: string | null;
}

export interface FailedTunnel extends TunnelRecord {
  result: 'failed' | 'filter-busy' | 'driver-missing' | 'adapter-failed';
  statusByte: string;
}

export interface SpawnFailedTunnel extends TunnelRecord {
  result: 'spawn-failed';
  statusByte: null;
  error: SpawnError;
}

/** No status byte came. */
export interface EndedTunnel extends TunnelRecord {
  result: 'setup-refused' | 'elevation-declined' | 'exited' | 'timeout';
  statusByte: null;
}

/** The native pipe served no client: a foreign one was dropped unread, or the worker's ID was not known. */
export interface UnprovenTunnel extends TunnelRecord {
  result: 'client-refused' | 'worker-pid-unknown';
  statusByte: null;
  /** client-refused: the process ID of the client that was dropped; else null. */
  clientPid: number | null;
}

/** Discriminated by `result`. */
export type Tunnel = RunningTunnel | ConfigRejectedTunnel | FailedTunnel | SpawnFailedTunnel | EndedTunnel | UnprovenTunnel;

export function openTunnel(options: OpenTunnelOptions): Promise<Tunnel>;

export interface CheckConfigOptions {
  /** Absolute. Default: qorl-config-check.exe beside the default worker path. */
  checkerPath?: string | undefined;
}

export function checkConfig(text: Bytes, options?: CheckConfigOptions): Promise<ConfigCheck>;

/** How a path of the installation fails the worker's trust walk. */
export type InstallProblem =
  | 'missing'
  | 'not-a-directory'
  | 'not-a-file'
  | 'reparse-point'
  | 'untrusted-owner'
  | 'writable'
  | 'unsupported-ace'
  | 'no-dacl'
  | 'too-long'
  | 'call-failed';

export type InstallFinding =
  | { path: string; passed: true }
  | {
    path: string;
    passed: false;
    problem: InstallProblem;
    reason: string;
    /** The owner's or the ACE's SID, in SDDL form. */
    sid?: string;
    /** The rights the ACE grants. */
    rights?: number;
    /** The type of an ACE the walk does not accept. */
    aceType?: number;
    /** The reparse tag. */
    tag?: number;
    winError?: number;
  };

export interface InstallCheck {
  /** Every path passed: the worker would accept the installation's files. */
  passed: boolean;
  /**
   * process.execPath is the installed qorl.exe (applicationPath), compared as
   * the worker compares them. A copy elsewhere is refused (setup-refused)
   * however well its files pass.
   */
  installed: boolean;
  /** The installed qorl.exe, as the walk names it: the Program Files folder and QORL\qorl.exe. */
  applicationPath: string;
  /** One per path, in the walk's order, as qorl-install-check.exe --json prints them. */
  findings: InstallFinding[];
}

export interface CheckInstallOptions {
  /** Absolute. Default: qorl-install-check.exe beside the default worker path. */
  installCheckPath?: string | undefined;
}

export function checkInstall(options?: CheckInstallOptions): Promise<InstallCheck>;

export interface IdentifyOptions {
  /** Absolute. Default: app\resources\bin\qorl-worker.exe beside qorl.exe. */
  workerPath?: string | undefined;
}

/** The installed worker's `--identify` reply. */
export interface WorkerIdentity {
  /** The worker's protocol, which the package speaks. */
  protocol: 'QORL-WORKER/1';
  /** The core's version text, verbatim (control characters and line feeds included). */
  coreVersion: string;
}

/** The rejection of identify(). */
export interface IdentifyError extends QorlError {
  code: typeof ERR_QORL_IDENTIFY_FAILED;
  /** The worker's exit status (69: the core is missing or not the worker's); null when it did not run or answer. */
  exitCode: number | null;
  /** Its standard error, at most 4 KiB. */
  stderr: string;
}

export function identify(options?: IdentifyOptions): Promise<WorkerIdentity>;

export function defaultStartWorker(file: string, args: string[], options?: Partial<StartWorkerOptions>): StartedChild;
export function spawnDetached(file: string, args: string[]): ChildProcess;
export function requestParts(config: Bytes, geoip?: Bytes, geosite?: Bytes): Buffer[];
export function writeRequest(socket: Duplex, parts: Buffer[]): Promise<void>;
export function defaultWorkerPath(): string;
export function defaultCheckerPath(workerPath?: string): string;
export function defaultInstallCheckPath(workerPath?: string): string;
export function tunnelPipePath(key: string): string;

export const RESULTS: Readonly<Record<'R' | 'C' | 'E' | 'W' | 'L' | 'A', StatusResult>>;
export const MAX_CONFIG_BYTES: 16777216;
export const MAX_GEO_FILE_BYTES: 33554432;
