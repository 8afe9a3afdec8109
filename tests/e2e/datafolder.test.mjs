// Where the settings cannot be kept (the data folder cannot be created or
// written), the program says so in one line when it starts, naming the
// folder and the reason, and the ring runs all the same; where they can,
// it says nothing and leaves nothing of its check behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import {
  activate,
  describeExit,
  missing,
  monitors,
  movePointer,
  pressKey,
  removeHome,
  screenshot,
  startApp,
  stopAll,
  waitUntil,
} from './lib.mjs';

const FOLDER = 'app.zeb.glowhalo';

/**
 * Makes `dir` a folder nothing can be written in, for this user: without
 * write permission, and for root (whom permissions do not stop) immutable
 * as well. Returns why the system refused, or null; throws when chattr is
 * not installed.
 */
function makeReadOnly(dir) {
  chmodSync(dir, 0o555);
  if (writable(dir) && process.getuid?.() === 0) {
    try {
      execFileSync('chattr', ['+i', dir], { stdio: 'pipe' });
    } catch (error) {
      if (error.code === 'ENOENT') throw new Error('chattr is missing (e2fsprogs; scripts/setup.sh test installs it)');
      return `chattr +i ${dir} failed: ${error.stderr?.toString().trim() || error.message}`;
    }
  }
  return writable(dir) ? `${dir} is still writable` : null;
}

function writable(dir) {
  try {
    writeFileSync(path.join(dir, 'probe'), '');
    rmSync(path.join(dir, 'probe'));
    return true;
  } catch {
    return false;
  }
}

function release(dir) {
  try {
    execFileSync('chattr', ['-i', dir], { stdio: 'ignore' });
  } catch {
    // Never made immutable.
  }
  try {
    chmodSync(dir, 0o755);
  } catch {
    // Gone already.
  }
}

describe('a data folder that cannot be written', { skip: missing() }, () => {
  after(stopAll);

  // prepare(home) lays out the folders and returns { env, folder, locked },
  // locked listing the folders to release afterwards.
  const cases = [
    {
      name: 'a file where the folder should be',
      prepare(home) {
        mkdirSync(path.join(home, 'data'), { recursive: true });
        writeFileSync(path.join(home, 'data', FOLDER), 'not a folder');
        return { locked: [] };
      },
      message: (home) => `cannot create ${path.join(home, 'data', FOLDER)}: Not a directory`,
    },
    {
      name: 'a read-only data folder',
      prepare(home) {
        const dir = path.join(home, 'data', FOLDER);
        mkdirSync(dir, { recursive: true });
        return { locked: [dir], why: makeReadOnly(dir) };
      },
      message: (home) =>
        new RegExp(`^cannot write in ${path.join(home, 'data', FOLDER)}: (Permission denied|Operation not permitted|Read-only file system)$`),
    },
    {
      name: 'a read-only XDG_DATA_HOME without the folder',
      prepare(home) {
        const dir = path.join(home, 'data');
        mkdirSync(dir, { recursive: true });
        return { locked: [dir], why: makeReadOnly(dir) };
      },
      message: (home) =>
        new RegExp(`^cannot create ${path.join(home, 'data', FOLDER)}: (Permission denied|Operation not permitted|Read-only file system)$`),
    },
    {
      name: 'a folder that can be written',
      prepare: () => ({ locked: [] }),
      message: null,
    },
  ];

  for (const { name, prepare, message } of cases) {
    test(`${name}: ${message ? 'says settings will not be kept, and' : 'says nothing;'} the ring runs`, async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), 'glowhalo-e2e-'));
      const { locked, why } = prepare(home);
      if (why) {
        t.skip(`cannot make a folder read-only here: ${why}`);
        locked.forEach(release);
        removeHome(home);
        return;
      }
      const [primary] = await monitors();
      await movePointer(primary.x + 1000, primary.y + 700);
      const app = startApp({ home });
      try {
        const win = await app.findWindow();
        const band = { x: primary.x + 527, y: primary.y + 173 }; // on the band, clear of the controls
        await waitUntil(async () => (await screenshot()).pixel(band.x, band.y).every((c) => c >= 235), {
          what: 'the ring on the screen',
          timeout: 20_000,
        });
        // A change the page cannot store must not stop it either.
        await activate(win);
        await pressKey('plus');
        await pressKey('Escape');
        const exit = await app.waitExit();
        assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
        const lines = app.stderr.split('\n').filter((line) => line.includes('settings will not be kept'));
        if (!message) {
          assert.deepEqual(lines, [], describeExit(app));
          const left = readdirSync(path.join(home, 'data', FOLDER)).filter((f) => f.startsWith('.glowhalo-write'));
          assert.deepEqual(left, [], 'the write check left its file behind');
          return;
        }
        assert.equal(lines.length, 1, describeExit(app));
        const prefix = 'GlowHalo: settings will not be kept: ';
        assert.ok(lines[0].startsWith(prefix), lines[0]);
        const expected = message(home);
        if (typeof expected === 'string') assert.equal(lines[0].slice(prefix.length), expected);
        else assert.match(lines[0].slice(prefix.length), expected);
      } finally {
        await app.stop();
        locked.forEach(release);
        removeHome(home);
      }
    });
  }
});
