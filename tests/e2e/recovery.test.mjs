// When the page's web process dies the window must not go on taking the
// pointer, and the ring must come back as it was saved; when it keeps
// dying, and when the X server goes away, the program ends with a message
// and its own exit status (103, 102).
//
// With nothing saved the ring is 400 across, centred at (400, 300) from the
// primary monitor's top-left. The first test changes it before the crash
// (300 across, centred at (500, 300)), so that the ring that comes back
// shows whether the saved state was read again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  activate,
  BAND,
  click,
  clickRecorder,
  describeExit,
  inputShapeEmpty,
  missing,
  monitors,
  movePointer,
  nearColour,
  pressKey,
  removeHome,
  requireCompositor,
  run,
  screenshot,
  startApp,
  takesPointerAt,
  TOOLS,
  stopAll,
  waitUntil,
  watchShape,
  webProcess,
  webProcesses,
} from './lib.mjs';

const BENEATH = [0x2a, 0x6f, 0xdb];
const hexColour = BENEATH.map((c) => c.toString(16).padStart(2, '0')).join('');

/** Waits until the screen shows every point of `bright` white and of `dark` not. */
async function waitForScreen(bright, dark, what) {
  return waitUntil(
    async () => {
      const shot = await screenshot();
      const lit = (p) => shot.pixel(p.x, p.y).every((c) => c >= 235);
      return bright.every(lit) && !dark.some(lit) && shot;
    },
    { what, timeout: 20_000 },
  );
}

describe('a page whose web process dies', { skip: missing() }, () => {
  let primary;
  const at = (x, y) => ({ x: primary.x + x, y: primary.y + y });
  let beneath;

  before(async () => {
    await requireCompositor();
    [primary] = await monitors();
    beneath = await clickRecorder('beneath the ring', `700x600+${primary.x + 100}+${primary.y + 20}`, hexColour);
  });

  after(stopAll);

  test('killed with the pointer on the band: the pointer passes through at once, the ring comes back as saved, a click in its hole reaches the window beneath, Escape ends with 0', async () => {
    await movePointer(at(1000, 700).x, at(1000, 700).y);
    const app = startApp();
    try {
      const win = await app.findWindow();
      const shape = await watchShape(win);
      // The default ring, then a smaller one further right, which the page saves.
      const defaultBand = at(273, 427); // 180 from (400, 300), down-left, clear of the controls and of the smaller ring
      await waitForScreen([defaultBand], [], 'the default ring');
      await activate(win);
      for (let i = 0; i < 10; i++) await pressKey('Right');
      for (let i = 0; i < 5; i++) await pressKey('minus');
      const band = at(500 + 95, 300 - 95); // 134 from (500, 300), up-right: on the 300 ring's band
      const hole = at(500, 300);
      await waitForScreen([band], [defaultBand], 'the ring moved and made smaller');

      await movePointer(band.x, band.y);
      await waitUntil(() => takesPointerAt(win, band), { what: 'the window to take the pointer on the band' });
      const seen = shape.stream.events.length;
      const first = await webProcess(app);
      process.kill(first, 'SIGKILL');
      await waitUntil(() => shape.stream.events.slice(seen).some((e) => e.kind === 'input' && e.empty), {
        what: 'the window to let the pointer through once its page is gone',
      });
      await webProcess(app, [first]);
      await waitForScreen([band], [defaultBand], 'the ring back where and as large as it was saved');
      assert.match(app.stderr, /^GlowHalo: the page's web process ended \(it crashed\); loading the page again$/m);

      beneath.skipPast();
      await movePointer(hole.x, hole.y);
      await waitUntil(async () => (await takesPointerAt(win, band)) && !(await takesPointerAt(win, hole)), {
        what: 'the new page to take the band again and let the hole through',
      });
      await click(1);
      const press = await beneath.next((e) => e.event === 'press');
      assert.deepEqual([press.button, press.x_root, press.y_root], [1, hole.x, hole.y]);

      await activate(win);
      await pressKey('Escape');
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });

  test('killed three times within a minute, each time once the page is back: the program says so and ends with 103', async () => {
    await movePointer(at(1000, 700).x, at(1000, 700).y);
    const app = startApp();
    try {
      const win = await app.findWindow();
      const killed = [];
      for (let i = 0; i < 3; i++) {
        const pid = await webProcess(app, killed);
        // The page is back (it declared its input region again) before it
        // is killed again.
        await waitUntil(async () => (await inputShapeEmpty(win)) === false, { what: `the page to be back before kill ${i + 1}` });
        process.kill(pid, 'SIGKILL');
        killed.push(pid);
        if (i < 2) await waitUntil(async () => (await inputShapeEmpty(win)) === true, { what: `the window to let the pointer through after kill ${i + 1}` });
      }
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 103, signal: null }, describeExit(app));
      const lines = app.stderr.split('\n').filter((line) => line.startsWith('GlowHalo: the page'));
      assert.deepEqual(lines, [
        "GlowHalo: the page's web process ended (it crashed); loading the page again",
        "GlowHalo: the page's web process ended (it crashed); loading the page again",
        "GlowHalo: the page's web process ended 3 times within a minute (the last time it crashed); giving up",
      ]);
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });

  // WebKitGTK itself ends the program when a web process it is starting
  // dies at once; the shell turns that into the same message and status.
  test('every new web process killed the moment it appears: the program gives up with 103 and says why, never with a trap', async () => {
    const app = startApp();
    try {
      await app.findWindow();
      const killed = [];
      while (!app.exit) {
        const found = webProcesses(app.pid).filter((p) => !killed.includes(p));
        for (const pid of found) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {}
          killed.push(pid);
        }
        await new Promise((resolve) => setTimeout(resolve, 2));
      }
      assert.deepEqual(app.exit, { code: 103, signal: null }, describeExit(app));
      const last = app.stderr.trim().split('\n').filter((line) => line.startsWith('GlowHalo: the page')).at(-1);
      assert.match(last, /^GlowHalo: the page's web process ended (3 times within a minute \(the last time it crashed\)|while it was being started \(WebKitGTK: .+\)); giving up$/);
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});

/** Starts an Xvfb of its own; resolves { display, proc, stop() }. */
function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return new Promise((resolve, reject) => {
    let number = '';
    proc.stdio[3].setEncoding('utf8');
    proc.stdio[3].on('data', (chunk) => {
      number += chunk;
      if (number.includes('\n')) {
        resolve({
          display: `:${number.trim()}`,
          proc,
          exited,
          async stop() {
            if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
            await exited;
          },
        });
      }
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it took a display: ${stderr}`)));
  });
}

describe('the X server going away', { skip: missing() }, () => {
  test('ends the program with 102 and a line naming the display', async () => {
    const xvfb = await startXvfb();
    const app = startApp({ env: { DISPLAY: xvfb.display, WAYLAND_DISPLAY: undefined, GDK_BACKEND: undefined } });
    try {
      const env = { ...process.env, DISPLAY: xvfb.display };
      const win = await waitUntil(
        async () => {
          if (app.exit) throw new Error(describeExit(app));
          const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '^GlowHalo$'], { env });
          return found.code === 0 && found.stdout.trim().split('\n')[0];
        },
        { what: `the window on ${xvfb.display}`, timeout: 30_000 },
      );
      // The server goes away under a program that has started: its page
      // has declared its input region and the ring is on the screen. While
      // the page is still being set up, the web process talks to the server
      // on a connection of its own, and losing that one it says so too, in
      // Xlib's words ("X connection to :N broken ...").
      await waitUntil(
        async () => {
          if (app.exit) throw new Error(describeExit(app));
          const shape = await run(path.join(TOOLS, 'shape_watch'), ['--query', win], { env });
          if (shape.code !== 0 || JSON.parse(shape.stdout).empty) return false;
          return Math.max(...(await screenshot('root', { env })).pixel(BAND.x, BAND.y)) > 200;
        },
        { what: `the page's input region and the ring on ${xvfb.display}`, timeout: 30_000 },
      );
      await xvfb.stop();
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 102, signal: null }, describeExit(app));
      const lines = app.stderr.split('\n').filter((line) => /lost|connection/i.test(line));
      assert.deepEqual(lines, [`GlowHalo: lost the connection to X display '${xvfb.display}'`], describeExit(app));
    } finally {
      await app.stop();
      await xvfb.stop();
      removeHome(app.home);
    }
  });
});
