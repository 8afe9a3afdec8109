// The shell's layout as docs/architecture.md describes it: every file of
// shell/src in its file table and every row of the table a file that is
// there; no layer including a layer above it; no file past about 450
// lines without the reason at its top. Reads the source; starts nothing.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { REPO } from './lib.mjs';

const SRC = path.join(REPO, 'shell/src');
const LONGEST = 460;

function sourceFiles(dir = '') {
  const found = [];
  for (const entry of readdirSync(path.join(SRC, dir), { withFileTypes: true })) {
    const rel = dir ? `${dir}/${entry.name}` : entry.name;
    if (entry.isDirectory()) found.push(...sourceFiles(rel));
    else if (/\.(cpp|h)$/.test(entry.name)) found.push(rel);
  }
  return found.sort();
}

// The layer a file belongs to: its folder, gtk/x11 and gtk/wayland apart.
const layerOf = (file) => path.dirname(file);

// What each layer may include, besides itself.
const MAY_INCLUDE = {
  core: [],
  glib: ['core'],
  desktop: ['core', 'glib'],
  gtk: ['core', 'glib'],
  'gtk/x11': ['core', 'glib', 'gtk'],
  'gtk/wayland': ['core', 'glib', 'gtk'],
  app: ['core', 'glib', 'desktop', 'gtk', 'gtk/x11', 'gtk/wayland'],
};

describe('the shell\'s layout', () => {
  const files = sourceFiles();

  test('docs/architecture.md\'s file table names every file of shell/src, and only those', () => {
    const doc = readFileSync(path.join(REPO, 'docs/architecture.md'), 'utf8');
    const start = doc.indexOf('| File | What |');
    assert.ok(start >= 0, 'architecture.md has no file table');
    const rows = doc.slice(start).split('\n').slice(2);
    const table = [];
    for (const row of rows) {
      if (!row.startsWith('|')) break;
      table.push(row.split('|')[1].trim().replace(/`/g, ''));
    }
    const missing = files.filter((f) => !table.includes(f));
    const gone = table.filter((f) => !existsSync(path.join(SRC, f)));
    assert.deepEqual(missing, [], 'files of shell/src the table does not name');
    assert.deepEqual(gone, [], 'rows of the table naming no file of shell/src');
  });

  test('every file is in a layer, and includes only its own layer and those beneath it', () => {
    const wrong = [];
    for (const file of files) {
      const layer = layerOf(file);
      const allowed = MAY_INCLUDE[layer];
      if (!allowed) {
        wrong.push(`${file}: in no layer`);
        continue;
      }
      const text = readFileSync(path.join(SRC, file), 'utf8');
      for (const [, included] of text.matchAll(/^#include "([^"]+)"/gm)) {
        if (!included.includes('/')) continue;  // a test's own header (objc_sim.h)
        const target = path.dirname(included);
        if (target !== layer && !allowed.includes(target)) wrong.push(`${file} includes ${included}`);
      }
    }
    assert.deepEqual(wrong, []);
  });

  test(`no file is longer than ${LONGEST} lines without saying why at its top`, () => {
    const long = [];
    for (const file of files) {
      const lines = readFileSync(path.join(SRC, file), 'utf8').split('\n');
      const said = lines.slice(0, 20).some((line) => /^\/\/.*\blonger than\b/i.test(line));
      if (lines.length > LONGEST && !said) long.push(`${file}: ${lines.length} lines`);
    }
    assert.deepEqual(long, []);
  });
});
