// Types of qorl-tunnel for import (index.mjs): the same as for require.
import * as tunnel from './index.js';
export * from './index.js';
export default tunnel;
