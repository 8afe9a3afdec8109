// Where the settings cannot be kept (the data folder cannot be created or
// written), the program says so in one line when it starts, naming the
// folder and the reason, and the ring runs all the same; where they can,
// it says nothing and leaves nothing of its check behind. On a full disk
// (before the start, or filling up while it runs) it says so once, and
// saves the settings once there is room again.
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

/** Fills the file system of `dir` with one file, `dir`/filler, to the last byte. */
function fill(dir) {
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${path.join(dir, 'filler')}`, 'bs=4k'], { stdio: 'pipe' });
  } catch (error) {
    if (!/No space left/.test(error.stderr?.toString() ?? '')) throw error;
  }
}

describe('a data folder on a full disk', { skip: missing() || (process.getuid?.() !== 0 && 'needs root, to mount a small file system') }, () => {
  after(stopAll);

  // The default ring is 400 across at (400, 300): its band spans 160 to
  // 200 from the centre. Three '+' make it 460 across: 184 to 230.
  const onBand = (centre, radius) => ({ x: centre.x + Math.round(radius * Math.SQRT1_2), y: centre.y - Math.round(radius * Math.SQRT1_2) });
  const lit = (shot, p) => shot.pixel(p.x, p.y).every((c) => c >= 235);

  for (const when of ['before the start', 'while it runs']) {
    test(`full ${when}: said once, the ring runs, and a change is saved once there is room`, async () => {
      const home = mkdtempSync(path.join(tmpdir(), 'glowhalo-e2e-'));
      const data = path.join(home, 'data');
      const folder = path.join(data, FOLDER);
      mkdirSync(data);
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=512k,mode=0755', 'tmpfs', data]);
      const [primary] = await monitors();
      const centre = { x: primary.x + 400, y: primary.y + 300 };
      const grown = onBand(centre, 215); // on the grown band only
      const plain = onBand(centre, 170); // on the default band only
      const full = `GlowHalo: settings cannot be saved: cannot write in ${folder}: No space left on device; GlowHalo keeps them and saves them once it can`;
      const saidFull = (app) => app.stderr.split('\n').filter((line) => line.startsWith('GlowHalo: settings cannot be saved')).length;
      let app;
      let again;
      try {
        if (when === 'before the start') fill(data);
        await movePointer(primary.x + 1000, primary.y + 700);
        app = startApp({ home });
        const win = await app.findWindow();
        await waitUntil(async () => lit(await screenshot(), onBand(centre, 180)), { what: 'the ring on the screen', timeout: 20_000 });
        if (when === 'while it runs') {
          // The folder holds what the page stored at its start by now.
          await waitUntil(() => readdirSync(folder).length > 0, { what: 'the page\'s storage in the data folder' });
          fill(data);
        }
        await activate(win);
        for (let i = 0; i < 3; i++) await pressKey('plus');
        await waitUntil(async () => {
          const shot = await screenshot();
          return lit(shot, grown) && !lit(shot, plain);
        }, { what: 'the ring grown by three "+"' });
        await waitUntil(() => app.stderr.includes(full), { what: `"${full}"`, timeout: 15_000 })
          .catch((error) => { throw new Error(`${error.message}\n${describeExit(app)}`); });
        rmSync(path.join(data, 'filler'));
        await waitUntil(() => app.stderr.includes(`GlowHalo: settings are saved again in ${folder}\n`), {
          what: 'the settings to be saved again', timeout: 30_000,
        }).catch((error) => { throw new Error(`${error.message}\n${describeExit(app)}`); });
        assert.equal(saidFull(app), 1, describeExit(app));
        await pressKey('Escape');
        assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));

        // The next start shows the ring as it was changed.
        again = startApp({ home });
        await again.findWindow();
        await waitUntil(async () => {
          const shot = await screenshot();
          return lit(shot, grown) && !lit(shot, plain);
        }, { what: 'the grown ring at the next start', timeout: 20_000 });
        assert.equal(saidFull(again), 0, describeExit(again));
      } finally {
        await app?.stop();
        await again?.stop();
        execFileSync('umount', ['-l', data]);
        removeHome(home);
      }
    });
  }
});
