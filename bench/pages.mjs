// Makes the copies of the page that the benchmark builds embed, from the
// product's own src/ with one or two exact edits each, so that they follow
// the page as it changes and fail loudly when an edit no longer applies:
//
//   nopoll/  the start sequence without setupClickThrough(): the same app
//            with no pass-through at all (neither input region nor poll),
//            the idle floor;
//   poll/    the page's test for the shell's setInputRegion forced false, so
//            that it polls the pointer every 16 ms and switches the whole
//            window exactly as it does where the shell cannot shape input:
//            the poll path, kept as a reference;
//   probe/   the poll path with invoke wrapped so that every call the poll
//            makes is timed in the page; the times go to the benchmark's
//            HTTP server.
//
// Usage: node bench/pages.mjs OUT_DIR PORT
// A file is rewritten only when its text changes, so a build stays current.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SRC = path.resolve(here, '../src');
const FILES = ['index.html', 'main.js', 'styles.css'];

/** `text` with the one occurrence of `from` replaced; throws on none or several. */
export function replaceOnce(text, from, to, what) {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) {
    throw new Error(`src/main.js: expected exactly one ${JSON.stringify(from)} (${what}); the page has changed`);
  }
  return text.slice(0, at) + to + text.slice(at + from.length);
}

// Replaces the page's `const { currentWindow, exitProcess, invoke } =
// window.glowhalo;`. performance.now() is coarsened to whole milliseconds in
// WebKit, so a call is timed from a tick of that clock (it starts right
// after one) to the reply, whose place within its millisecond is found by
// counting turns of a loop up to the next tick, calibrated at start.
const PROBE = String.raw`const { currentWindow, exitProcess } = window.glowhalo;
const invoke = benchTimedInvoke(window.glowhalo.invoke);

function benchTimedInvoke(realInvoke) {
    const REPORT_URL = 'http://127.0.0.1:@PORT@/rtt';
    const BATCH = 250;
    let grain = 0;
    let turnsPerGrain = 0;
    let batch = [];
    let sent = 0;

    function nextTick() {
        const start = performance.now();
        let t = start;
        while (t === start) t = performance.now();
        return t;
    }

    function turnsToNextTick() {
        const start = performance.now();
        let turns = 0;
        while (performance.now() === start) turns += 1;
        return turns;
    }

    function calibrate() {
        const grains = [];
        let t = nextTick();
        for (let i = 0; i < 50; i += 1) {
            const u = nextTick();
            grains.push(u - t);
            t = u;
        }
        grains.sort((a, b) => a - b);
        grain = grains[0];
        const turns = [];
        for (let round = 0; round < 3; round += 1) {
            turns.length = 0;
            for (let i = 0; i < 40; i += 1) {
                nextTick();
                turns.push(turnsToNextTick());
            }
        }
        turns.sort((a, b) => a - b);
        turnsPerGrain = turns[turns.length >> 1];
    }

    function report() {
        const body = JSON.stringify({ from: sent, samples: batch, grain, turnsPerGrain });
        sent += batch.length;
        batch = [];
        fetch(REPORT_URL, { method: 'POST', mode: 'no-cors', body }).catch(() => {});
    }

    return async (name, args) => {
        if (!grain) calibrate();
        const start = nextTick();
        const reply = await realInvoke(name, args);
        const turns = turnsToNextTick();
        const end = performance.now() - turns / turnsPerGrain * grain;
        batch.push(Math.round((end - start) * 1000) / 1000);
        if (batch.length === BATCH) report();
        return reply;
    };
}`;

const forcePoll = (main) =>
  replaceOnce(
    main,
    "    if (typeof appWindow.setInputRegion === 'function') {\n",
    "    if (false && typeof appWindow.setInputRegion === 'function') {\n",
    'the test for the shell\'s input region',
  );

const EDITS = {
  nopoll: (main) => replaceOnce(main, '    setupClickThrough();\n', '', 'the call that starts the pass-through'),
  poll: forcePoll,
  probe: (main, port) =>
    replaceOnce(
      forcePoll(main),
      'const { currentWindow, exitProcess, invoke } = window.glowhalo;',
      PROBE.replace('@PORT@', String(port)),
      'the line that takes the shell operations',
    ),
};

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return false;
  writeFileSync(file, text);
  return true;
}

export function makePages(outDir, port) {
  for (const [variant, edit] of Object.entries(EDITS)) {
    const dir = path.join(outDir, variant);
    mkdirSync(dir, { recursive: true });
    for (const name of FILES) {
      let text = readFileSync(path.join(SRC, name), 'utf8');
      if (name === 'main.js') text = edit(text, port);
      writeIfChanged(path.join(dir, name), text);
    }
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [outDir, port] = process.argv.slice(2);
  if (!outDir || !/^\d+$/.test(port ?? '')) {
    console.error('usage: node bench/pages.mjs OUT_DIR PORT');
    process.exit(2);
  }
  makePages(path.resolve(outDir), Number(port));
}
