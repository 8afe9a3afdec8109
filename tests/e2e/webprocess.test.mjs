// WebKit's processes start with one malloc heap (resizing the ring left
// their memory fragmented over a heap per thread otherwise) and with the
// page's script interpreted (the code compiled for the resize handlers
// kept growing), unless the user chose otherwise, by variable or by glibc
// tunable.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, describe, test } from 'node:test';
import { missing, removeHome, startApp, stopAll, waitUntil, webProcess, wheelOverBand } from './lib.mjs';

/** The environment a process started with. */
function environmentOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
  return Object.fromEntries(entries.map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

/**
 * The process's writable and executable mappings of 128 MiB or more: the
 * room JavaScriptCore's compilers reserve for their code once they start.
 * (Smaller ones, which others make, are left out.)
 */
function compiledCodeRoom(pid) {
  return readFileSync(`/proc/${pid}/maps`, 'utf8')
    .split('\n')
    .filter((line) => {
      const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) .wx/);
      return m && BigInt(`0x${m[2]}`) - BigInt(`0x${m[1]}`) >= 128n << 20n;
    });
}

const CHOSEN = ['MALLOC_ARENA_MAX', 'GLIBC_TUNABLES', 'JSC_useJIT'];

describe("the page's web process", { skip: missing({ tools: false }) }, () => {
  after(stopAll);

  const cases = [
    {
      name: 'with nothing chosen, it gets one heap and compiles no script',
      env: {},
      expect: { MALLOC_ARENA_MAX: '1', JSC_useJIT: 'false' },
    },
    {
      name: "the user's MALLOC_ARENA_MAX stands",
      env: { MALLOC_ARENA_MAX: '4' },
      expect: { MALLOC_ARENA_MAX: '4', JSC_useJIT: 'false' },
    },
    {
      name: "the user's arena_max tunable stands, with no variable beside it",
      env: { GLIBC_TUNABLES: 'glibc.malloc.arena_max=3' },
      expect: { GLIBC_TUNABLES: 'glibc.malloc.arena_max=3', JSC_useJIT: 'false' },
    },
    {
      name: "the user's JSC_useJIT stands, and then the script is compiled",
      env: { JSC_useJIT: 'true' },
      expect: { MALLOC_ARENA_MAX: '1', JSC_useJIT: 'true' },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const unset = Object.fromEntries(CHOSEN.map((name) => [name, undefined]));
      const app = startApp({ env: { ...unset, ...c.env } });
      try {
        const win = await app.findWindow();
        const pid = await webProcess(app);
        assert.deepEqual(
          Object.fromEntries(CHOSEN.map((name) => [name, environmentOf(pid)[name]])),
          { ...unset, ...c.expect },
        );
        // Enough resize steps for the compilers, were they on, to take the
        // page's handlers.
        await wheelOverBand(win, 300);
        if (c.expect.JSC_useJIT === 'true') {
          await waitUntil(() => compiledCodeRoom(pid).length > 0, { what: 'room for compiled script in the web process' });
        } else {
          assert.deepEqual(compiledCodeRoom(pid), []);
        }
      } finally {
        await app.stop();
        removeHome(app.home);
      }
    });
  }
});
