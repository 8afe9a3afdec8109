// A start that cannot reach a display fails as every start-up failure does:
// a message on stderr and exit status 101, with no window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { describeExit, missing, removeHome, startApp } from './lib.mjs';

describe('start-up without a display', { skip: missing({ display: false, tools: false }) }, () => {
  const cases = [
    { name: 'DISPLAY unset', env: { DISPLAY: undefined } },
    { name: 'DISPLAY=:bogus', env: { DISPLAY: ':bogus' } },
  ];
  for (const { name, env } of cases) {
    test(`${name}: exits with 101 and says why on stderr`, async () => {
      // No other way to a display either.
      const app = startApp({ env: { ...env, WAYLAND_DISPLAY: undefined, GDK_BACKEND: undefined } });
      try {
        const exit = await app.waitExit({ timeout: 30_000 });
        assert.deepEqual(exit, { code: 101, signal: null }, describeExit(app));
        assert.match(app.stderr, /\S/, 'nothing on stderr');
      } finally {
        await app.stop();
        removeHome(app.home);
      }
    });
  }
});
