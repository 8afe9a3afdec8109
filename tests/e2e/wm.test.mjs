// GlowHalo under the X11 window managers people run, one run of this file
// per window manager (scripts/with-wm.sh WM node --test tests/e2e/wm.test.mjs;
// GLOWHALO_TEST_WM names it). Which cases run depends on what the display
// offers when the file starts:
//
// - with a compositing manager: the ring stays on top of a screen-sized
//   window that takes the focus through the ring's hole, and of that window
//   made full screen and focused; its band takes clicks and drags, not the
//   window beneath; Escape after a click on it quits with 0. And with a
//   panel reserving the top of the screen, where the window manager may
//   shift the window, the page's start sequence still completes.
// - without one: the window shows only the ring (the test build
//   glowhalo_ring, which draws in flat colours, declares its input region
//   as GlowHalo's page does and dims the rest of the window to half):
//   beneath it and around it the screen shows what lies there, undimmed;
//   once picom runs the whole window is see-through and dims the screen,
//   and when picom ends the ring alone shows again. Then GlowHalo itself.
//
// With nothing saved the ring is 400 across with a 40 px band, centred at
// (400, 300) of the window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  BUILD,
  TOOLS,
  activeWindow,
  click,
  clickRecorder,
  describeExit,
  hex,
  missing,
  movePointer,
  pressKey,
  removeHome,
  run,
  screenshot,
  sh,
  spawnLines,
  startApp,
  stopAll,
  takesPointerAt,
  waitUntil,
  windowInfo,
  windowProperty,
} from './lib.mjs';

const wm = process.env.GLOWHALO_TEST_WM;
const RING_APP = path.join(BUILD, 'tests/glowhalo_ring');
const BENEATH = [0x2a, 0x6f, 0xdb];
const hexColour = BENEATH.map((c) => c.toString(16).padStart(2, '0')).join('');
const SCREEN = '1280x800+0+0';

const skip = missing() || (!wm && 'no window manager named: run under scripts/with-wm.sh WM');
const cm = skip ? null : await composited();
const withCompositor = skip || (!cm && 'no compositing manager runs');
const withoutCompositor = skip || (cm && 'a compositing manager runs');

const near = (pixel, colour, tolerance) => pixel.every((c, i) => Math.abs(c - colour[i]) <= tolerance);
const white = (pixel) => pixel.every((c) => c >= 235);

async function rootProperty(name) {
  // "NAME = a, b" or, for windows, "NAME: window id # 0x1, 0x2".
  const text = await sh('xprop', '-root', '-notype', name);
  const match = text.match(new RegExp(`^${name}(?:\\s*=|: window id #)\\s*(.*)$`, 's'));
  return match ? match[1].split(',').map((v) => v.trim()) : null;
}

async function composited() {
  return (await run(path.join(TOOLS, 'selection_owner'), ['_NET_WM_CM_S0'])).code === 0;
}

/**
 * The client window that has the keyboard focus (or holds the window that
 * has it), as 0x-hex; 'PointerRoot' when the keyboard follows the pointer.
 */
async function focusedWindow() {
  const result = await run('xdotool', ['getwindowfocus']);
  if (result.code !== 0 && /focused window of 1\b/.test(result.stderr)) return 'PointerRoot';
  if (result.code !== 0) throw new Error(`xdotool getwindowfocus failed: ${result.stderr.trim()}`);
  return hex(result.stdout.trim());
}

/** Whether no window manager manages the window (override-redirect). */
async function unmanaged(id) {
  return /Override Redirect State:\s*yes/.test(await sh('xwininfo', '-all', '-id', id));
}

/** Whether the window's visible (bounding) shape is other than its whole area. */
async function boundingShaped(id) {
  return JSON.parse(await sh(path.join(TOOLS, 'shape_watch'), '--query', id)).bounding_shaped;
}

/** Waits until the window takes the pointer at (x, y), or lets it through. */
async function waitPointer(id, point, takes) {
  await movePointer(point.x, point.y);
  await waitUntil(async () => (await takesPointerAt(id, point)) === takes, {
    what: `the window to ${takes ? 'take' : 'let through'} the pointer at (${point.x}, ${point.y})`,
  });
}

/** Waits until the screen shows what `check(shot)` wants; names `what` on a timeout. */
async function waitScreen(check, what, timeout = 10_000) {
  return waitUntil(async () => {
    const shot = await screenshot();
    return check(shot) && shot;
  }, { what, timeout });
}

const show = (shot, ...points) => points.map(({ x, y }) => `(${x}, ${y}): ${shot.pixel(x, y)}`).join(', ');

describe(`GlowHalo under ${wm ?? 'a window manager'}, with a compositing manager`, { skip: withCompositor }, () => {
  let app;
  let win;
  let beneath;
  const band = { x: 400 + 127, y: 300 + 127 }; // half way across the band, clear of the controls
  const hole = { x: 400, y: 300 };
  const moved = { x: 100, y: 0 }; // the drag

  before(async () => {
    await movePointer(1000, 700);
    // A borderless window as large as the screen: Openbox treats such a
    // window like a full-screen one as soon as it has the focus.
    beneath = await clickRecorder('beneath the ring', SCREEN, hexColour);
    app = startApp();
    win = await app.findWindow();
  });

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('it is kept out of taskbars and pagers', async (t) => {
    if (await unmanaged(win)) {
      // No window manager lists it, so no taskbar or pager shows it.
      t.diagnostic('unmanaged (override-redirect)');
      assert.ok(!((await rootProperty('_NET_CLIENT_LIST')) ?? []).map(Number).includes(Number(win)));
      return;
    }
    const state = await waitUntil(async () => {
      const now = (await windowProperty(win, '_NET_WM_STATE')) ?? [];
      return now.includes('_NET_WM_STATE_ABOVE') && now;
    }, { what: 'the window manager to keep the window above' });
    t.diagnostic(`managed: _NET_WM_WINDOW_TYPE ${await windowProperty(win, '_NET_WM_WINDOW_TYPE')}, _NET_WM_STATE ${state}`);
    for (const flag of ['_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
      assert.ok(state.includes(flag), `_NET_WM_STATE lacks ${flag}: ${state}`);
    }
  });

  test('it stays on top of a screen-sized window that takes the focus through the ring\'s hole', async () => {
    await waitScreen((s) => white(s.pixel(band.x, band.y)) && near(s.pixel(hole.x, hole.y), BENEATH, 12),
      `the ring drawn with its band at (${band.x}, ${band.y}); ${describeExit(app)}`, 30_000);
    await waitPointer(win, hole, false);
    beneath.skipPast();
    await click(1);
    const press = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([press.x_root, press.y_root], [hole.x, hole.y]);
    await waitUntil(async () => (await activeWindow()) === beneath.window, {
      what: 'the window beneath to take the focus',
    });
    const shot = await waitScreen((s) => white(s.pixel(band.x, band.y)), 'the band to stay in sight');
    assert.ok(near(shot.pixel(1000, 700), BENEATH, 4), show(shot, { x: 1000, y: 700 }));
  });

  test('it stays on top of that window made full screen and focused', async () => {
    await sh('wmctrl', '-i', '-r', beneath.window, '-b', 'add,fullscreen');
    await sh('wmctrl', '-i', '-a', beneath.window);
    await waitUntil(async () => {
      const state = (await windowProperty(beneath.window, '_NET_WM_STATE')) ?? [];
      return state.includes('_NET_WM_STATE_FULLSCREEN') && (await activeWindow()) === beneath.window;
    }, { what: 'the window beneath to be full screen and focused' });
    await sh('xdotool', 'windowraise', beneath.window);
    await waitScreen((s) => white(s.pixel(band.x, band.y)) && near(s.pixel(hole.x, hole.y), BENEATH, 12),
      'the ring to stay in sight over the full-screen window');
    assert.equal(app.exit, null, describeExit(app));
  });

  test('a press on the band gives it the keys; unmanaged, it gives them back when the pointer leaves for the hole', async () => {
    await waitPointer(win, band, true);
    await click(1);
    await waitUntil(async () => (await focusedWindow()) === win, { what: 'the ring to take the keyboard focus' });
    if (!(await unmanaged(win))) return;
    // The window manager still counts the full-screen window as focused and
    // would not give it the keys back on a click.
    await waitPointer(win, hole, false);
    await waitUntil(async () => (await focusedWindow()) === beneath.window, {
      what: 'the keyboard focus to go back to the full-screen window',
    });
  });

  test('its band takes a click and a fast drag, not the window beneath, and Escape then quits with 0', async () => {
    beneath.skipPast();
    await waitPointer(win, band, true);
    await click(1);
    const to = { x: band.x + moved.x, y: band.y + moved.y };
    // In one jump, released at once: the pointer runs out of the ring's
    // input shape, and the button comes up there, before the page has moved
    // the ring under it; the keys must stay with the ring.
    await movePointer(band.x, band.y);
    await sh('xdotool', 'mousedown', '1', 'mousemove', String(to.x), String(to.y), 'mouseup', '1');
    await waitScreen(
      (s) => white(s.pixel(to.x, to.y)) && near(s.pixel(hole.x + moved.x, hole.y + moved.y), BENEATH, 12),
      `the ring to follow the drag to (${hole.x + moved.x}, ${hole.y + moved.y})`,
    );
    await waitPointer(win, to, true);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    // With the ring gone, a click reaches the window beneath: the first
    // press it saw since the band was clicked must be this one.
    await click(1);
    const press = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([press.x_root, press.y_root], [to.x, to.y], 'a click on the band reached the window beneath');
  });
});

describe(`GlowHalo under ${wm ?? 'a window manager'}, with a panel along the top`, { skip: withCompositor }, () => {
  let app;
  let win;
  let panel;

  before(async () => {
    await movePointer(1000, 700);
    panel = spawnLines(path.join(TOOLS, 'click_recorder'), ['--color', '303030', '--panel', 'panel', '1280x40+0+0']);
    await panel.next((e) => e.event === 'ready', { what: 'the panel to map' });
    const supported = (await rootProperty('_NET_SUPPORTED')) ?? [];
    if (supported.includes('_NET_WORKAREA')) {
      await waitUntil(async () => Number((await rootProperty('_NET_WORKAREA'))?.[1]) === 40, {
        what: 'the work area to leave out the panel',
      });
    }
    app = startApp();
    win = await app.findWindow();
  });

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('the page\'s start sequence completes wherever the window manager puts the window: the ring shows and takes input', async (t) => {
    // The page lays the ring out over the window, wherever that is.
    const at = async () => {
      const info = await windowInfo(win);
      return { x: info.x + 400 + 127, y: info.y + 300 + 127, info };
    };
    const shot = await waitUntil(async () => {
      const band = await at();
      const s = await screenshot();
      return white(s.pixel(band.x, band.y)) && { band, s };
    }, { what: `the ring to show over the window; ${describeExit(app)}`, timeout: 30_000 });
    const { info } = shot.band;
    t.diagnostic(`the window covers ${info.width}x${info.height}+${info.x}+${info.y}`);
    const band = { x: shot.band.x, y: shot.band.y };
    await waitPointer(win, band, true);
    await click(1);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    assert.doesNotMatch(app.stderr, /did not take|did not reach/);
  });
});

describe(`GlowHalo under ${wm ?? 'a window manager'}, without a compositing manager`, { skip: withoutCompositor }, () => {
  let app;
  let win;
  let beneath;
  let picom;
  const band = { x: 400 + 127, y: 300 - 127 };
  const hole = { x: 400, y: 300 };
  const outside = [{ x: 400, y: 80 }, { x: 1000, y: 700 }, { x: 10, y: 10 }];
  const halved = BENEATH.map((c) => Math.round(c / 2));

  before(async () => {
    await movePointer(1000, 700);
    beneath = await clickRecorder('beneath the ring', SCREEN, hexColour);
    app = startApp({ app: RING_APP });
    win = await app.findWindow();
  });

  after(async () => {
    picom?.kill();
    await stopAll();
    removeHome(app?.home);
  });

  test('only the ring shows: beneath and around it the screen shows the window there, undimmed', async () => {
    const shot = await waitScreen((s) => white(s.pixel(band.x, band.y)),
      `the band to light at (${band.x}, ${band.y}); ${describeExit(app)}`, 30_000);
    for (const point of [hole, ...outside]) {
      assert.ok(near(shot.pixel(point.x, point.y), BENEATH, 4), `not the window beneath: ${show(shot, point)}`);
    }
    assert.equal((await boundingShaped(win)), true);
    const said = app.stderr.match(/no compositing manager on (\S+): .*dimming the screen needs one/g) ?? [];
    assert.equal(said.length, 1, `stderr: ${app.stderr}`);
    assert.match(said[0], new RegExp(`on ${process.env.DISPLAY}:`));
  });

  test('unmanaged, it leaves the keyboard where it was until a press on the ring', async () => {
    assert.ok(await unmanaged(win), 'without a compositing manager every window manager tried here leaves it unmanaged');
    assert.notEqual(await focusedWindow(), win);
  });

  test('a window raised later does not cover it', async () => {
    // Without a window manager (GLOWHALO_TEST_WM=none) the raise takes
    // effect at once, and the ring must raise itself again.
    await sh('xdotool', 'windowraise', beneath.window);
    await waitScreen((s) => white(s.pixel(band.x, band.y)), 'the band to show over the raised window');
  });

  test('clicks pass through the hole, not the band', async () => {
    beneath.skipPast();
    await waitPointer(win, band, true);
    await click(1);
    await waitPointer(win, hole, false);
    await click(1);
    const press = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([press.x_root, press.y_root], [hole.x, hole.y], 'a click on the band reached the window beneath');
  });

  test('once picom runs the whole window is see-through and dims the screen; when it ends, the ring alone shows again', async () => {
    picom = spawn('picom', ['--backend', 'xrender', '--no-fading-openclose', '--no-vsync'], { stdio: 'ignore' });
    await waitUntil(composited, { what: 'picom to take the compositing manager selection' });
    let shot = await waitScreen((s) => outside.every((p) => near(s.pixel(p.x, p.y), halved, 6)),
      `the screen around the ring to be dimmed to half of ${BENEATH} (${halved})`);
    assert.ok(white(shot.pixel(band.x, band.y)), show(shot, band));
    assert.equal((await boundingShaped(win)), false);
    assert.match(app.stderr, /a compositing manager runs on \S+ now/);

    picom.kill();
    await waitUntil(async () => !(await composited()), { what: 'picom to end' });
    shot = await waitScreen((s) => outside.every((p) => near(s.pixel(p.x, p.y), BENEATH, 4)),
      'the screen around the ring to show the window beneath as it is again');
    assert.ok(white(shot.pixel(band.x, band.y)), show(shot, band));
    assert.equal(app.exit, null, describeExit(app));
  });

  test('Escape after a click on the band quits with 0', async () => {
    await waitPointer(win, band, true);
    await click(1);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
  });

  test('GlowHalo\'s own page: its ring lights, beneath and around it the screen shows as it is', async () => {
    await movePointer(1000, 700);
    const own = startApp();
    try {
      const id = await own.findWindow();
      const ownBand = { x: 400 + 127, y: 300 + 127 }; // clear of the controls
      const shot = await waitScreen((s) => white(s.pixel(ownBand.x, ownBand.y)),
        `the band to light at (${ownBand.x}, ${ownBand.y}); ${describeExit(own)}`, 30_000);
      // Its region takes in 30 px of glow on both sides of the band, which
      // shows without a compositing manager (darkened): look past it.
      for (const point of [hole, { x: 400, y: 60 }, { x: 1000, y: 700 }, { x: 10, y: 10 }]) {
        assert.ok(near(shot.pixel(point.x, point.y), BENEATH, 4), `not the window beneath: ${show(shot, point)}`);
      }
      await waitPointer(id, ownBand, true);
      await click(1);
      await pressKey('Escape');
      assert.deepEqual(await own.waitExit(), { code: 0, signal: null }, describeExit(own));
    } finally {
      await own.stop();
      removeHome(own.home);
    }
  });
});
