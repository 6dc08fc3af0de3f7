// Types of qorl-tunnel: the application's side of the qorl-worker.exe tunnel pipe.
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

/** Codes of the errors the module throws, rejects with or reports. */
export type QorlErrorCode =
  | 'ERR_QORL_TUNNEL_OPEN'
  | 'ERR_QORL_PIPE_FAILED'
  | 'ERR_QORL_SPAWN_FAILED'
  | 'ERR_QORL_CHECK_FAILED'
  // The native pipe's prebuilt part did not load and unprotectedPipe was not set.
  | 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE';

/** Codes of argument errors, thrown at the call. */
export type ArgumentErrorCode = 'ERR_INVALID_ARG_TYPE' | 'ERR_INVALID_ARG_VALUE' | 'ERR_OUT_OF_RANGE';

export interface QorlError extends Error {
  code: QorlErrorCode;
  cause?: unknown;
}

/** The rejection of an aborted openTunnel. */
export interface AbortError extends Error {
  name: 'AbortError';
  code: 'ABORT_ERR';
  cause?: unknown;
}

/** What a start function gives back when it is not a ChildProcess. */
export interface StartedWorker {
  /** The worker's exit status; null or a rejection when it cannot be known. */
  exited?: PromiseLike<number | null>;
  /** The worker's process ID, which the native pipe requires of its client. */
  workerPid?: number | PromiseLike<number | null>;
}

/** A ChildProcess of the elevation helper carries the worker's ID as it reports it. */
export type StartedChild = ChildProcess & { workerPid?: PromiseLike<number | null> };

export type StartWorker = (
  file: string,
  args: ['--worker-win-tun-v1', string],
) => StartedChild | StartedWorker | void | PromiseLike<StartedChild | StartedWorker | void>;

/** Times are process.hrtime.bigint() at the event. */
export type TunnelEvent =
  | { type: 'spawned'; time: bigint; pid?: number }
  | { type: 'connected'; time: bigint }
  | { type: 'request-written'; time: bigint }
  | { type: 'status'; time: bigint; statusByte: string; result: StatusResult }
  | { type: 'exited'; time: bigint; exitCode: number | null };

export type Bytes = string | Uint8Array;

export interface OpenTunnelOptions {
  /** 1 to 16,777,216 bytes, no zero byte. */
  config: Bytes;
  /** Up to 33,554,432 bytes each; absent or empty: the installed file. */
  geoip?: Bytes;
  geosite?: Bytes;
  /** Default: app\resources\bin\qorl-worker.exe beside qorl.exe. */
  workerPath?: string;
  /** Default: defaultStartWorker (the elevation helper beside the worker, else a detached spawn). */
  startWorker?: StartWorker;
  /** From the start to the worker's connection; default 120,000. */
  connectTimeLimitMs?: number;
  /** From the connection to the status byte; default 30,000. */
  statusTimeLimitMs?: number;
  /** Before the outcome: rejects with an AbortError; after 'R': closes the tunnel. */
  signal?: AbortSignal;
  onEvent?: (event: TunnelEvent) => void;
  /** For the reason of a refused configuration; default: qorl-config-check.exe beside the worker. */
  checkerPath?: string;
  /** Replaces how the request is written (the benchmark compares write patterns). */
  writeRequest?: (socket: Duplex, parts: Buffer[]) => Promise<void>;
  /**
   * Use Node's own pipe instead of the native one: readable by every account,
   * and served to whichever client connects first. Also the only way where
   * the native part cannot load.
   */
  unprotectedPipe?: boolean;
}

export interface TunnelEnd {
  /** The worker's exit status; null when it cannot be known. */
  exitCode: number | null;
  /**
   * 'application': close(), the signal or a time limit ended the run;
   * 'worker': the worker did (for a running tunnel: it ended without close()).
   */
  closedBy: 'application' | 'worker';
}

export interface ConfigCheck {
  file: '-';
  accepted: boolean;
  /** When refused: where the screen stopped (from 1) and why. */
  line?: number;
  column?: number;
  reason?: string;
}

export interface Tunnel {
  result: TunnelResult;
  /** The byte as it came, for logs; null when none came. */
  statusByte: string | null;
  /** The worker's exit status once known. */
  exitCode: number | null;
  /** spawn-failed: why. */
  error: QorlError | null;
  /** config-rejected, when the checker is present: its answer and reason. */
  check: ConfigCheck | null;
  reason: string | null;
  key: string;
  pipePath: string;
  /** Which pipe served the run: the native one, or Node's (unprotectedPipe). */
  pipe: 'native' | 'javascript';
  /** client-refused: the process ID of the client that was dropped. */
  clientPid: number | null;
  /** The worker's exit status; null when it cannot be known within 15 s of the pipe's closing. */
  exited: Promise<number | null>;
  /** The pipe is closed and the worker has exited (or the 15 s have passed). */
  ended: Promise<TunnelEnd>;
  /** Closes the pipe (which stops the worker) and resolves with ended's exit status. */
  close(): Promise<number | null>;
}

export function openTunnel(options: OpenTunnelOptions): Promise<Tunnel>;

export interface CheckConfigOptions {
  /** Default: qorl-config-check.exe beside the default worker path. */
  checkerPath?: string;
}

export function checkConfig(text: Bytes, options?: CheckConfigOptions): Promise<ConfigCheck>;

export function defaultStartWorker(file: string, args: string[]): StartedChild;
export function spawnDetached(file: string, args: string[]): ChildProcess;
export function requestParts(config: Bytes, geoip?: Bytes, geosite?: Bytes): Buffer[];
export function writeRequest(socket: Duplex, parts: Buffer[]): Promise<void>;
export function defaultWorkerPath(): string;
export function defaultCheckerPath(workerPath?: string): string;
export function tunnelPipePath(key: string): string;

export const RESULTS: Readonly<Record<'R' | 'C' | 'E' | 'W' | 'L' | 'A', StatusResult>>;
export const MAX_CONFIG_BYTES: 16777216;
export const MAX_GEO_FILE_BYTES: 33554432;
