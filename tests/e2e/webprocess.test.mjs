// WebKit's processes start with one malloc heap (resizing the ring left
// their memory fragmented over a heap per thread otherwise), unless the
// user chose the number of heaps, by variable or by glibc tunable.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, describe, test } from 'node:test';
import { missing, removeHome, startApp, stopAll, webProcess } from './lib.mjs';

/** The environment a process started with. */
function environmentOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
  return Object.fromEntries(entries.map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

describe("the page's web process", { skip: missing({ tools: false }) }, () => {
  after(stopAll);

  const cases = [
    { name: 'with nothing chosen, it gets one heap', env: {}, arenas: '1' },
    { name: "the user's MALLOC_ARENA_MAX stands", env: { MALLOC_ARENA_MAX: '4' }, arenas: '4' },
    {
      name: "the user's arena_max tunable stands, with no variable beside it",
      env: { GLIBC_TUNABLES: 'glibc.malloc.arena_max=3' },
      arenas: undefined,
      tunables: 'glibc.malloc.arena_max=3',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = startApp({ env: { MALLOC_ARENA_MAX: undefined, GLIBC_TUNABLES: undefined, ...c.env } });
      try {
        await app.findWindow();
        const env = environmentOf(await webProcess(app));
        assert.equal(env.MALLOC_ARENA_MAX, c.arenas);
        assert.equal(env.GLIBC_TUNABLES, c.tunables);
      } finally {
        await app.stop();
        removeHome(app.home);
      }
    });
  }
});
