'use strict';
// The native pipe's JavaScript side where it needs no Windows: the worker's
// ID as qorl-elevate.exe reports it, and the refusal to run without the
// native part unless the application opts out of its protection, also when
// the part loads but registers nothing (QORL_EMPTY_ADDON: such a stand-in).
//   [QORL_NODE_MODULE=DIR] [QORL_EMPTY_ADDON=FILE] node --test native_pipe_test.js
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const test = require('node:test');

const modulePath = process.env.QORL_NODE_MODULE || path.join(__dirname, '..', '..', '..', 'clients', 'node');
const { openTunnel } = require(modulePath);
const { readWorkerPidLine } = require(path.join(modulePath, 'native-pipe.js')).withBuiltins({
  events: require('node:events'), path, stream: require('node:stream'),
}, modulePath);

test('the helper\'s worker-pid line, in pieces or not at all', async () => {
  const cases = [
    [['worker-pid 4242\r\n'], 4242],
    [['worker-pid 4242\n'], 4242],
    [['work', 'er-pid 42', '42\r', '\n'], 4242],
    [['worker-pid 4294967295\r\n'], 4294967295],
    [['worker-pid 4294967296\r\n'], null],
    [['worker-pid 12345678901\r\n'], null],
    [['worker-pid 0\r\n'], null],
    [['worker-pid 042\r\n'], null],
    [['worker-pid 42 \r\n'], null],
    [['worker-pid -1\r\n'], null],
    [['Worker-pid 42\r\n'], null],
    [['qorl-elevate: started\r\nworker-pid 42\r\n'], null],
    [['worker-pid 42'], null],   // the output ends without the line's end
    [['worker-pid ' + '4'.repeat(40)], null],
    [[], null],
  ];
  for (const [chunks, expected] of cases) {
    const output = new PassThrough();
    const pid = readWorkerPidLine(output);
    for (const chunk of chunks) output.write(chunk);
    output.end();
    output.on('end', () => output.destroy());
    assert.equal(await pid, expected, JSON.stringify(chunks));
  }
});

test('no tunnel without the native part unless unprotectedPipe is set', async () => {
  // The native part loads only on Windows.
  await assert.rejects(openTunnel({ config: '{}', startWorker: () => assert.fail('started') }), (error) => {
    assert.equal(error.code, 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE');
    assert.ok(error.cause instanceof Error);
    return true;
  });
  assert.throws(() => openTunnel({ config: '{}', unprotectedPipe: 'yes' }), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('a native part that registers nothing is unavailable, not a TypeError',
  { skip: process.env.QORL_EMPTY_ADDON ? false : 'QORL_EMPTY_ADDON is not set' }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorl-empty-addon-'));
    try {
      for (const name of ['package.json', 'index.js', 'index.cjs', 'index.mjs', 'native-pipe.js'])
        fs.copyFileSync(path.join(modulePath, name), path.join(dir, name));
      const prebuilds = path.join(dir, 'prebuilds', process.platform + '-' + process.arch);
      fs.mkdirSync(prebuilds, { recursive: true });
      fs.copyFileSync(process.env.QORL_EMPTY_ADDON, path.join(prebuilds, 'qorl-pipe.node'));
      const copy = require(dir);
      await assert.rejects(copy.openTunnel({ config: '{}', startWorker: () => assert.fail('started') }), (error) => {
        assert.equal(error.code, 'ERR_QORL_NATIVE_PIPE_UNAVAILABLE');
        assert.match(error.cause.message, /registered no create, expect, judge, write, probe, close/);
        return true;
      });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
