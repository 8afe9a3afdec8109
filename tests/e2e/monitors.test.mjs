// The ring moved between monitors, on a dummy Xorg of two monitors of
// different sizes (run it under scripts/with-xorg-dummy.sh, side by side as
// by default or as --layout lays them out: the smaller one on the right with
// '*1024x768+0+0,800x600+1024+0', above with '800x600+0+0,*1024x768+0+600',
// below with '*1024x768+0+0,800x600+0+768'; scripts/test.sh runs each, and
// one under another window manager with --wm): dragged across the shared
// edge, sent on with M, restored at the next start, and brought back to the
// primary monitor when its own is switched off, the choice kept for when it
// returns. Each time the window covers the monitor exactly. Skips itself on
// a single monitor.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  activate,
  click,
  clickRecorder,
  drag,
  inputShapeEmpty,
  missing,
  monitors,
  monitorsIfAny,
  movePointer,
  pressKey,
  removeHome,
  requireCompositor,
  sh,
  startApp,
  stopAll,
  takesPointerAt,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const screens = await monitorsIfAny();
const skip = missing() || (screens?.length === 2 ? false : 'needs two monitors: run under scripts/with-xorg-dummy.sh');

const centre = (m) => ({ x: m.x + Math.floor(m.width / 2), y: m.y + Math.floor(m.height / 2) });
const geometry = ({ x, y, width, height }) => ({ x, y, width, height });

// The unit step from monitor `a` towards its neighbour `b`.
function towards(a, b) {
  if (b.x >= a.x + a.width) return { x: 1, y: 0 };
  if (b.x + b.width <= a.x) return { x: -1, y: 0 };
  return b.y >= a.y + a.height ? { x: 0, y: 1 } : { x: 0, y: -1 };
}

async function expectCovers(app, win, monitor, what) {
  try {
    await waitUntil(async () => JSON.stringify(geometry(await windowInfo(win))) === JSON.stringify(geometry(monitor)), {
      what: `the window to cover ${monitor.name} ${JSON.stringify(geometry(monitor))} (${what})`,
      timeout: 20_000,
    });
  } catch (error) {
    const said = app.stderr.split('\n').filter((l) => /window|monitor|refused/.test(l)).slice(-12).join('\n');
    throw new Error(`${error.message}; the window is ${JSON.stringify(geometry(await windowInfo(win)))}; GlowHalo said:\n${said}`);
  }
}

// The mode an output shows now, from xrandr --query ("   800x600  60.00*").
async function currentMode(output) {
  const text = await sh('xrandr', '--query');
  const block = text.split(/\n(?=\S)/).find((b) => b.startsWith(`${output} `));
  const line = block?.split('\n').find((l) => /\*/.test(l));
  if (!line) throw new Error(`no current mode of ${output} in xrandr --query:\n${text}`);
  return line.trim().split(/\s+/)[0];
}

describe('GlowHalo moved between monitors', { skip }, () => {
  const [primary, other] = screens ?? [];
  const step = skip ? null : towards(primary, other);
  let app;
  let win;
  let home;
  let onPrimary;
  let onOther;

  // Starts GlowHalo in the test's home and waits for its window.
  async function start() {
    app = startApp({ home, env: { G_MESSAGES_DEBUG: 'GlowHalo' } });
    home = app.home;
    win = await app.findWindow();
  }

  async function quit() {
    await activate(win);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
  }

  before(async () => {
    await requireCompositor();
    // Windows beneath the ring on each monitor, to see where clicks land.
    onPrimary = await clickRecorder('beneath, primary', `${primary.width}x${primary.height}+${primary.x}+${primary.y}`);
    onOther = await clickRecorder('beneath, other', `${other.width}x${other.height}+${other.x}+${other.y}`, 'db6f2a');
    await movePointer(centre(other).x, centre(other).y);
    await start();
    await expectCovers(app, win, primary, 'a plain start');
  });

  after(async () => {
    await stopAll();
    removeHome(home);
  });

  test('dragged across the shared edge, the window covers the other monitor and the ring stays under the pointer', async () => {
    // The ring starts centred at (400, 300) on the primary monitor; take its
    // band diagonally on the side facing the other monitor (clear of the
    // sliders and buttons), and drag until the ring's centre is the other
    // monitor's centre.
    const ring = { x: primary.x + 400, y: primary.y + 300 };
    const offset = { x: step.x ? 127 * step.x : -127, y: step.y ? 127 * step.y : -127 };
    const grab = { x: ring.x + offset.x, y: ring.y + offset.y };
    const to = centre(other);
    const end = { x: to.x + offset.x, y: to.y + offset.y };
    await waitUntil(() => takesPointerAt(win, grab), { what: 'the band to take the pointer' });
    await drag(grab, end, 12);
    await expectCovers(app, win, other, 'after the drag');
    // The band lies under where the drag ended, and the hole at the centre
    // lets clicks through to the window beneath on this monitor.
    await waitUntil(() => takesPointerAt(win, end), { what: 'the band under the pointer where the drag ended' });
    onOther.skipPast();
    await movePointer(to.x, to.y);
    await click(1);
    const press = await onOther.next((e) => e.event === 'press');
    assert.deepEqual([press.x_root, press.y_root], [to.x, to.y]);
    // Where the ring was, on the primary monitor, nothing is taken now.
    onPrimary.skipPast();
    await movePointer(grab.x, grab.y);
    await click(1);
    const left = await onPrimary.next((e) => e.event === 'press');
    assert.deepEqual([left.x_root, left.y_root], [grab.x, grab.y]);
  });

  test('M sends the ring to the next monitor and back', async () => {
    const on = geometry(await windowInfo(win));
    const [from, to] = JSON.stringify(on) === JSON.stringify(geometry(other)) ? [other, primary] : [primary, other];
    await activate(win);
    await pressKey('m');
    await expectCovers(app, win, to, 'after one M');
    await activate(win);
    await pressKey('M');
    await expectCovers(app, win, from, 'after a second M');
    if (from !== other) {
      await activate(win);
      await pressKey('m');
      await expectCovers(app, win, other, 'after a third M');
    }
  });

  test('the next start covers the monitor the ring was moved to', async () => {
    await quit();
    await start();
    await expectCovers(app, win, other, 'restarted');
  });

  test('its monitor switched off, the window goes to the primary one; the choice waits for its return', async () => {
    const mode = await currentMode(other.name);
    await sh('xrandr', '--output', other.name, '--off');
    try {
      // The server may lay out what is left anew (the screen shrinks, the
      // primary monitor moves to its origin).
      const [left] = await monitors();
      await expectCovers(app, win, left, 'its monitor switched off');
      // Where the primary monitor moved to the origin, the window may cover
      // it before the app has heard of the change.
      await waitUntil(() => new RegExp(`GlowHalo: the monitor ${other.name} went away`).test(app.stderr), {
        what: `the message that ${other.name} went away`,
        timeout: 5000,
      });
      // The ring and its controls take the pointer there (the page brings
      // a ring that fell outside back into reach).
      await waitUntil(async () => !(await inputShapeEmpty(win)), { what: 'an input region on the primary monitor' });
      // Started while it is away: the primary monitor.
      await quit();
      await start();
      await expectCovers(app, win, left, 'restarted with the monitor off');
    } finally {
      await sh('xrandr', '--output', other.name, '--mode', mode, '--pos', `${other.x}x${other.y}`,
        '--output', primary.name, '--pos', `${primary.x}x${primary.y}`);
    }
    // Plugged back in, it changes nothing until the user moves the ring
    // (the window follows the primary monitor back to its place)...
    await waitUntil(async () => (await monitors()).length === 2, { what: 'the monitor back' });
    await expectCovers(app, win, primary, 'the monitor back');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(geometry(await windowInfo(win)), geometry(primary));
    // ...and the next start uses it again.
    await quit();
    await start();
    await expectCovers(app, win, other, 'restarted with the monitor back');
  });
});

// GDK_SCALE=2: GDK measures the monitors in logical units, half the
// device pixels; the window must still cover the other monitor's device
// pixels exactly, and its input shape lie on it.
describe('GlowHalo moved between monitors with GDK_SCALE=2', { skip }, () => {
  const [primary, other] = screens ?? [];
  let app;

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('M covers the other monitor, in device pixels, and back', async () => {
    await movePointer(centre(other).x, centre(other).y);
    app = startApp({ env: { GDK_SCALE: '2' } });
    const win = await app.findWindow();
    await expectCovers(app, win, primary, 'a plain start');
    for (const [to, what] of [[other, 'after M'], [primary, 'after a second M']]) {
      await activate(win);
      await pressKey('m');
      await expectCovers(app, win, to, what);
      await waitUntil(async () => !(await inputShapeEmpty(win)), { what: `an input region ${what}` });
    }
  });
});
