// The cases every compositor with wlr-layer-shell runs (sway, KWin): the
// application as a native Wayland client, 1280 x 800, over a plain Wayland
// window of one colour that reports what it receives. The tests run in
// order and share one start of the application, then a second one with
// the same storage. What differs between compositors comes in as options:
// how the pointer is driven, how keys are typed, how the screen is read,
// and cases of their own.
//
// With nothing saved the ring is centred in the output, (640, 400), 400
// across with a 40 px band (radii 160 to 200); the pointer is taken from
// 130 to 230 from the centre (the glow's margin) and over the controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { describeExit, glowhaloCommand, removeHome, sessionBus, startApp, stopAll, waitUntil } from './lib.mjs';
import {
  BENEATH,
  findRing,
  gtkRecorder,
  onRing,
  pressCases,
  pressReachesBeneath as pressThrough,
  SENTINEL,
  testPresses,
  waitForRing,
} from './wayland-lib.mjs';

const near = (pixel, colour, tolerance) => pixel.every((c, i) => Math.abs(c - colour[i]) <= tolerance);

/**
 * Declares the suite. Options:
 *   title        the describe block's name
 *   skip         false, or why the suite cannot run here
 *   pointerTool  () => an input tool (wayland-lib inputTool), made before any GTK client
 *   type         ({ pointer, text, keys }) => types text and named keys
 *   shoot        () => a screenshot { width, height, pixel(x, y) }
 *   onStarted    (ctx) => more checks once the ring shows (optional)
 *   keyboardTaken (ctx) => resolves once the ring has the keyboard after a
 *                press on it (optional: at once)
 *   keyboardBack (ctx) => resolves once the window beneath has the keyboard
 *                again after the pointer left the ring (optional: at once)
 *   more         (ctx) => more tests, declared after the shared ones (optional)
 * ctx: { pointer, beneath, app, again, bus, pressReachesBeneath } (getters).
 */
export function layerShellSuite({ title, skip, pointerTool, type, shoot, onStarted = async () => {}, keyboardTaken = async () => {}, keyboardBack = async () => {}, more = () => {} }) {
  describe(title, { skip }, () => {
    let pointer; // the compositor's pointer (and keys, where it drives them), for the whole suite
    let beneath; // the Wayland window under the overlay
    let app; // the first start
    let again; // the second start, same storage
    let bus; // a session bus of the suite's own, for the command line

    const pressReachesBeneath = (point) => pressThrough({ click: (p) => pointer.click(p.x, p.y), beneath, point });
    const typeKeys = (what) => type({ pointer, ...what });
    // A press on the ring, then the wait until the compositor has given it
    // the keys.
    const pressForKeys = async (point) => {
      beneath.skipPast();
      await pointer.click(point.x, point.y);
      await keyboardTaken(ctx);
    };
    const ctx = {
      get pointer() { return pointer; },
      get beneath() { return beneath; },
      get app() { return app; },
      get again() { return again; },
      get bus() { return bus; },
      pressReachesBeneath,
    };

    // What the window beneath received since `mark()`.
    let marked = 0;
    const mark = () => {
      beneath.skipPast();
      marked = beneath.events.length;
    };
    const since = () => beneath.events.slice(marked);
    // The keys pressed, but for modifiers (KWin's typing holds Shift for a `+`).
    const keysSince = () =>
      since().filter((e) => e.event === 'key' && e.state === 'press' && !/^(Shift|Control|Alt)_/.test(e.key)).map((e) => e.key);

    before(async () => {
      pointer = await pointerTool();
      await pointer.move(SENTINEL.x, SENTINEL.y);
      beneath = await gtkRecorder({ width: 1280, height: 800 });
      bus = await sessionBus();
      app = startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    });

    after(async () => {
      await pointer?.stop();
      await stopAll();
      bus?.stop();
      removeHome(app?.home);
    });

    test('it runs as a layer surface over the whole output, says so, and draws the ring over the window beneath', async () => {
      await waitUntil(() => /native Wayland with layer-shell/.test(app.stderr) || (app.exit && describeExit(app)), {
        what: 'the line naming the back end',
      });
      assert.match(app.stderr, /GlowHalo: native Wayland with layer-shell: the Wayland compositor at '[^']+' offers layer-shell/);
      await waitForRing(shoot, { x: 640, y: 400 }, 200, 'the ring in the middle of the output');
      const shot = await shoot();
      for (const [x, y, what] of [[640, 400, 'the hole'], [60, 760, 'a corner of the output']]) {
        assert.ok(near(shot.pixel(x, y), BENEATH, 6), `${what} shows ${shot.pixel(x, y)}, not the window beneath`);
      }
      await onStarted(ctx);
      assert.equal(app.exit, null, describeExit(app));
    });

    test('keys typed before any press on the ring go to the window beneath', async () => {
      beneath.skipPast();
      await typeKeys({ text: '+' });
      await beneath.next((e) => e.event === 'key' && e.key === 'plus' && e.state === 'press', { what: 'the window beneath to get "+"' });
      const ring = await waitForRing(shoot, { x: 640, y: 400 }, 200, 'the ring, unchanged');
      assert.ok(Math.abs(ring.outer - 200) <= 3);
    });

    test('a press passes through the hole and beyond the glow, and not through the band or its glow', async (t) => {
      const centre = { x: 640, y: 400 };
      await testPresses(t, [
        ...pressCases(centre),
        { name: 'the band, down-left', point: onRing(centre, 180, 225), passes: false },
        { name: 'the glow just inside the band', point: onRing(centre, 138, 160), passes: false },
      ], pressReachesBeneath);
    });

    test('after a press on the ring the keys act on it, and go back to the window beneath once the pointer leaves', async () => {
      mark();
      const band = onRing({ x: 640, y: 400 }, 180, 45);
      await pressForKeys(band);
      await typeKeys({ text: '+' });
      await waitForRing(shoot, { x: 640, y: 400 }, 210, 'the ring, grown by "+"');
      await typeKeys({ keys: ['Left', 'Left', 'Up'] });
      await waitForRing(shoot, { x: 620, y: 390 }, 210, 'the ring, nudged by the arrows');
      assert.deepEqual(keysSince(), [], 'keys meant for the ring reached the window beneath');
      // Into the hole: the pointer leaves the overlay, which gives the keys back.
      await pointer.move(620, 390);
      await keyboardBack(ctx);
      await typeKeys({ text: 'a' });
      await beneath.next((e) => e.event === 'key' && e.key === 'a' && e.state === 'press', { what: 'the window beneath to get "a" again' });
      assert.deepEqual(keysSince(), ['a']);
      await waitForRing(shoot, { x: 620, y: 390 }, 210, 'the ring, untouched by "a"');
      // Far off the ring, a key the ring knows goes where the user types.
      await pointer.move(SENTINEL.x, SENTINEL.y);
      await typeKeys({ text: '+' });
      await beneath.next((e) => e.event === 'key' && e.key === 'plus' && e.state === 'press', { what: 'the window beneath to get "+"' });
      assert.deepEqual(keysSince(), ['a', 'plus']);
      await waitForRing(shoot, { x: 620, y: 390 }, 210, 'the ring, not grown by a "+" typed away from it');
    });

    test('dragging the band moves the ring; the wheel over it resizes it, and the window beneath sees neither', async () => {
      mark();
      const from = onRing({ x: 620, y: 390 }, 200, 45);
      const to = { x: from.x - 200, y: from.y + 100 };
      await pointer.drag(from, to, 10);
      await waitForRing(shoot, { x: 420, y: 490 }, 210, 'the ring, dragged');
      await pointer.wheel(to.x, to.y, -2);
      await waitForRing(shoot, { x: 420, y: 490 }, 230, 'the ring, grown by two wheel steps');
      const seen = since().filter((e) => ['press', 'release', 'scroll'].includes(e.event));
      assert.deepEqual(seen, [], 'the window beneath got the drag or the wheel');
    });

    test('hidden with glowhalo --hide, the overlay shows nothing and lets every press through; --show brings the ring back where it was', async () => {
      const band = onRing({ x: 420, y: 490 }, 207, 135);
      const hide = await glowhaloCommand(['--hide'], bus.address);
      assert.equal(hide.code, 0, `--hide: ${hide.stderr}`);
      await waitUntil(async () => !findRing(await shoot(), { x: 420, y: 490 }), { what: 'the ring to be gone from the screen' });
      assert.equal(await pressReachesBeneath(band), true, 'the hidden overlay took a press on the band');
      mark();
      await typeKeys({ text: '+' });
      await beneath.next((e) => e.event === 'key' && e.key === 'plus' && e.state === 'press', { what: 'the window beneath to get "+"' });
      const show = await glowhaloCommand(['--show'], bus.address);
      assert.equal(show.code, 0, `--show: ${show.stderr}`);
      await waitForRing(shoot, { x: 420, y: 490 }, 230, 'the ring back in place, its size untouched');
      await waitUntil(async () => !(await pressReachesBeneath(band)), { what: 'the band to take presses again', timeout: 5000 });
      assert.equal(app.exit, null, describeExit(app));
    });

    test('Escape after a press on the ring quits with status 0, and the next start restores the ring', async () => {
      const band = onRing({ x: 420, y: 490 }, 207, 45);
      await pressForKeys(band);
      await typeKeys({ keys: ['Escape'] });
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));

      await pointer.move(SENTINEL.x, SENTINEL.y);
      again = startApp({ home: app.home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      await waitForRing(shoot, { x: 420, y: 490 }, 230, 'the restored ring');
      assert.match(again.stderr, /native Wayland with layer-shell/);
      assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'the restored overlay took a press in the hole');
      assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the restored band went through');
    });

    more(ctx);
  });
}
