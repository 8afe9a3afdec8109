// The application in GNOME's Wayland session: headless mutter 43,
// 1280 x 800, no layer-shell, run by scripts/with-mutter.sh. There it runs
// as an X11 client through XWayland whose input shape is the ring and its
// controls, over a native Wayland window of one colour that reports what
// it receives (tests/tools/gtk_recorder). Input comes through mutter's
// remote desktop interface (tests/tools/remote_input); mutter offers no
// screenshot, so the ring is read from the X window's own content. The
// tests run in order and share one start, then a second one with the same
// storage.
//
// Under XWayland mutter takes the window's input shape over only with a
// frame of the window that follows a change of shape: for a moment after
// the ring changed on screen (under a second), a press elsewhere may still
// land on the window. So every press here comes after the window has been
// still for SETTLE_MS.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  activeWindow,
  describeExit,
  glowhaloCommand,
  inputShapeEmpty,
  removeHome,
  startApp,
  stopAll,
  waitUntil,
  windowInfo,
  windowProperty,
} from './lib.mjs';
import {
  gtkRecorder,
  missingCompositor,
  onRing,
  pressCases,
  pressReachesBeneath as pressThrough,
  remoteInput,
  testPresses,
  waitForRing,
  windowShot,
} from './wayland-lib.mjs';

const SETTLE_MS = 1200;

describe('GlowHalo on GNOME\'s Wayland session (mutter, XWayland)', { skip: missingCompositor('mutter') }, () => {
  let input; // mutter's pointer and keyboard
  let beneath; // the Wayland window under the overlay
  let app; // the first start
  let win; // its X window

  async function click(point) {
    await input.click(point.x, point.y);
    await sleep(SETTLE_MS);
  }

  const pressReachesBeneath = (point) => pressThrough({ click, beneath, point });

  // Starts the app (on `home`'s storage) and waits until its window is up,
  // kept above, and shows the ring at `centre` with `outer` radius.
  async function startShown(centre, outer, home) {
    const started = startApp(home ? { home } : {});
    const id = await started.findWindow();
    await waitUntil(async () => ((await windowProperty(id, '_NET_WM_STATE')) ?? []).includes('_NET_WM_STATE_ABOVE'), {
      what: 'mutter to keep the window above',
    });
    await waitForRing(() => windowShot(id), centre, outer, 'the ring in the window');
    await sleep(SETTLE_MS);
    return { started, id };
  }

  let marked = 0;
  const mark = () => {
    beneath.skipPast();
    marked = beneath.events.length;
  };
  const since = () => beneath.events.slice(marked);

  before(async () => {
    input = await remoteInput();
    beneath = await gtkRecorder({ width: 1280, height: 800 });
    ({ started: app, id: win } = await startShown({ x: 640, y: 400 }, 200));
  });

  after(async () => {
    await input?.stop();
    await stopAll();
    removeHome(app?.home);
  });

  test('it runs through XWayland and says so; its window covers the monitor, kept above, with the keys, and its input shape is the ring', async () => {
    assert.match(app.stderr, /GlowHalo: X11 through XWayland \(the Wayland compositor at '[^']+' offers no layer-shell\)/);
    const { x, y, width, height } = await windowInfo(win);
    assert.deepEqual({ x, y, width, height }, { x: 0, y: 0, width: 1280, height: 800 });
    assert.equal(await activeWindow(), win, 'the window did not take the keyboard focus at start');
    assert.equal(await inputShapeEmpty(win), false, 'the window\'s input shape is empty');
    assert.equal(app.exit, null, describeExit(app));
  });

  test('a press passes through the hole and beyond the glow, and not through the band, its glow or the controls', async (t) => {
    const centre = { x: 640, y: 400 };
    await testPresses(t, [
      ...pressCases(centre),
      { name: 'the band once more, down-left', point: onRing(centre, 180, 225), passes: false },
      { name: 'the hole again, after presses on the band', point: { x: 600, y: 420 }, passes: true },
    ], pressReachesBeneath);
  });

  test('after a press on the ring the keys act on it, not on the window beneath', async () => {
    mark();
    await click(onRing({ x: 640, y: 400 }, 180, 45));
    await waitUntil(async () => (await activeWindow()) === win, { what: 'the window to take the keyboard focus' });
    await input.key('plus');
    await waitForRing(() => windowShot(win), { x: 640, y: 400 }, 210, 'the ring, grown by "+"');
    for (const key of ['Left', 'Left', 'Up']) await input.key(key);
    await waitForRing(() => windowShot(win), { x: 620, y: 390 }, 210, 'the ring, nudged by the arrows');
    const keys = since().filter((e) => e.event === 'key' && e.state === 'press' && e.key !== 'Shift_L');
    assert.deepEqual(keys, [], 'keys meant for the ring reached the window beneath');
  });

  test('dragging the band moves the ring; the wheel over it resizes it, and the window beneath sees neither; a press in the new hole passes', async () => {
    mark();
    const from = onRing({ x: 620, y: 390 }, 200, 45);
    const to = { x: from.x - 200, y: from.y + 100 };
    await input.drag(from, to, 10);
    await waitForRing(() => windowShot(win), { x: 420, y: 490 }, 210, 'the ring, dragged');
    await sleep(SETTLE_MS);
    // Two notches, the first right after the pointer came over the ring.
    await input.wheel(to.x, to.y, -2);
    await waitForRing(() => windowShot(win), { x: 420, y: 490 }, 230, 'the ring, grown by two wheel steps');
    const seen = since().filter((e) => ['press', 'release', 'scroll'].includes(e.event));
    assert.deepEqual(seen, [], 'the window beneath got the drag or the wheel');
    await sleep(SETTLE_MS);
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'a press in the moved hole was taken');
    assert.equal(await pressReachesBeneath({ x: 900, y: 250 }), true, 'a press beyond the moved ring was taken');
  });

  test('hidden with glowhalo --hide, the window is unmapped and a press on the band reaches the window beneath; --show brings the ring back where it was', async () => {
    // The session's own bus (scripts/with-mutter.sh runs one).
    const command = (word) => glowhaloCommand([word], process.env.DBUS_SESSION_BUS_ADDRESS);
    const band = onRing({ x: 420, y: 490 }, 207, 135);
    const hide = await command('--hide');
    assert.equal(hide.code, 0, `--hide: ${hide.stderr}`);
    await waitUntil(async () => (await windowInfo(win)).mapState !== 'IsViewable', { what: 'the window to be unmapped' });
    await sleep(SETTLE_MS);
    assert.equal(await pressReachesBeneath(band), true, 'the hidden window took a press on the band');
    const show = await command('--show');
    assert.equal(show.code, 0, `--show: ${show.stderr}`);
    await waitUntil(async () => (await windowInfo(win)).mapState === 'IsViewable', { what: 'the window to be mapped again' });
    await waitForRing(() => windowShot(win), { x: 420, y: 490 }, 230, 'the ring back in place');
    assert.ok(((await windowProperty(win, '_NET_WM_STATE')) ?? []).includes('_NET_WM_STATE_ABOVE'), 'the window is no longer kept above');
    await sleep(SETTLE_MS);
    assert.equal(await pressReachesBeneath(band), false, 'a press on the band went through after --show');
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'a press in the hole was taken after --show');
  });

  test('Escape after a press on the ring quits with status 0; the next start restores the ring, and SIGTERM ends it with 0', async () => {
    await click(onRing({ x: 420, y: 490 }, 207, 45));
    await input.key('Escape');
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));

    const { started: again } = await startShown({ x: 420, y: 490 }, 230, app.home);
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'the restored overlay took a press in the hole');
    assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the restored band went through');
    again.proc.kill('SIGTERM');
    assert.deepEqual(await again.waitExit(), { code: 0, signal: null }, describeExit(again));
  });
});
