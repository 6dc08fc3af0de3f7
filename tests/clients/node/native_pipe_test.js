'use strict';
// The native pipe's JavaScript side where it needs no Windows: the worker's
// ID as qorl-elevate.exe reports it, and the refusal to run without the
// native part unless the application opts out of its protection.
//   [QORL_NODE_MODULE=DIR] node --test native_pipe_test.js
const assert = require('node:assert/strict');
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
