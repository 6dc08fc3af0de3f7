'use strict';
// The CommonJS entry: require('qorl-tunnel'). The implementation is index.js.
module.exports = require('./index.js').withBuiltins({
  childProcess: require('node:child_process'),
  crypto: require('node:crypto'),
  fs: require('node:fs'),
  net: require('node:net'),
  path: require('node:path'),
  nativePipe: require('./native-pipe.js').withBuiltins({
    events: require('node:events'),
    path: require('node:path'),
    stream: require('node:stream'),
  }, __dirname),
});
