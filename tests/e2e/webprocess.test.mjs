// WebKit's processes start with the page's script interpreted (the code
// compiled for the resize handlers kept growing), unless the user chose
// otherwise, by the variable itself or by turning the workaround off; and
// GlowHalo leaves glibc's heaps as they are.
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

const CHOSEN = ['MALLOC_ARENA_MAX', 'JSC_useJIT', 'GLOWHALO_WORKAROUNDS'];

describe("the page's web process", { skip: missing({ tools: false }) }, () => {
  after(stopAll);

  const cases = [
    {
      name: 'with nothing chosen, it compiles no script, and its heaps are glibc\'s own',
      env: {},
      expect: { JSC_useJIT: 'false' },
      compiles: false,
    },
    {
      name: "the user's JSC_useJIT stands, and then the script is compiled",
      env: { JSC_useJIT: 'true' },
      expect: { JSC_useJIT: 'true' },
      compiles: true,
    },
    {
      name: 'with the workaround turned off for the run, the script is compiled',
      env: { GLOWHALO_WORKAROUNDS: '-interpreted-javascript' },
      expect: { GLOWHALO_WORKAROUNDS: '-interpreted-javascript' },
      compiles: true,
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
        if (c.compiles) {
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
