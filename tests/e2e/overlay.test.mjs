// The application as a user meets it on X11: one start of the binary, looked
// at from outside (window properties, geometry, input shape, screenshots) and
// driven with the real pointer and keyboard; then a second, independent start
// beside it, and the end of both with Escape. The tests run in order and
// share the first process.
//
// With nothing saved the ring is 400 across with a 40 px band, centred at
// (400, 300) from the primary monitor's top-left; the window takes the
// pointer where it is 130 to 230 from that centre, and over the controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  activate,
  activeWindow,
  click,
  clickRecorder,
  describeExit,
  expectPointerDecision,
  inputShapeEmpty,
  missing,
  monitors,
  movePointer,
  pressKey,
  removeHome,
  requireCompositor,
  screenshot,
  startApp,
  stopAll,
  waitUntil,
  watchShape,
  watchWindows,
  windowInfo,
  windowProperty,
  windowTitle,
  expectFirstMapThenCover,
} from './lib.mjs';

const BENEATH = [0x2a, 0x6f, 0xdb];
const hexColour = BENEATH.map((c) => c.toString(16).padStart(2, '0')).join('');

describe('GlowHalo on X11', { skip: missing() }, () => {
  let primary; // the primary monitor; page coordinates start at its top-left
  let app; // the first start, alive until the last test
  let win; // its window id
  let windows; // window_watch, running from before the start
  let beneath; // a window of one colour under the ring
  let shape; // the overlay's input shape
  const at = (x, y) => ({ x: primary.x + x, y: primary.y + y });
  let anchors;

  before(async () => {
    await requireCompositor();
    [primary] = await monitors();
    anchors = { captures: at(520, 140), passes: at(1000, 700) };
    // Park the pointer away from the ring, where the window must let it through.
    await movePointer(anchors.passes.x, anchors.passes.y);
    beneath = await clickRecorder('beneath the ring', `500x500+${primary.x + 150}+${primary.y + 50}`, hexColour);
    windows = await watchWindows();
    app = startApp();
    win = await app.findWindow();
    await waitUntil(async () => (await windowInfo(win)).mapState === 'IsViewable', { what: 'the window to be mapped' });
  });

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('its one window is titled "GlowHalo", undecorated, with an alpha channel, kept above and off the taskbar and pager, and has the focus', async () => {
    assert.equal(await windowTitle(win), 'GlowHalo');
    await waitUntil(async () => (await activeWindow()) === win, { what: 'the new window to take the keyboard focus' });
    const info = await windowInfo(win);
    assert.equal(info.depth, 32, 'a window without an alpha channel cannot be transparent');
    assert.equal(info.visualClass, 'TrueColor');
    const state = await waitUntil(
      async () => {
        const now = (await windowProperty(win, '_NET_WM_STATE')) ?? [];
        return now.includes('_NET_WM_STATE_ABOVE') && now;
      },
      { what: 'the window manager to keep the window above' },
    );
    for (const flag of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
      assert.ok(state.includes(flag), `_NET_WM_STATE lacks ${flag}: ${state}`);
    }
    const motif = (await windowProperty(win, '_MOTIF_WM_HINTS'))?.map(Number);
    assert.ok(motif && motif[0] & 2 && motif[2] === 0, `_MOTIF_WM_HINTS ${motif} does not turn decorations off`);
    const frame = (await windowProperty(win, '_NET_FRAME_EXTENTS'))?.map(Number);
    if (frame) assert.deepEqual(frame, [0, 0, 0, 0], 'the window manager gave the window a frame');
  });

  test('it first appears 800 × 600 at the primary monitor\'s top-left, then the page stretches it over that monitor', async () => {
    await expectFirstMapThenCover(windows, win, primary);
  });

  test('start-up completes on X11: the process stays up and the page draws the ring over what lies beneath', async () => {
    shape = await watchShape(win);
    // The window takes no pointer input until the page declares its region.
    await shape.waitInput(false, 'the page to declare its input region');
    const band = at(400 + 127, 300 - 127); // half way across the band, clear of the controls
    const shot = await waitUntil(
      async () => {
        const s = await screenshot();
        return s.pixel(band.x, band.y).every((c) => c >= 235) && s;
      },
      { what: `a white band at (${band.x}, ${band.y})` },
    );
    const near = (pixel, colour, tolerance) => pixel.every((c, i) => Math.abs(c - colour[i]) <= tolerance);
    const centre = shot.pixel(at(400, 300).x, at(400, 300).y);
    assert.ok(near(centre, BENEATH, 12), `the ring's hole shows ${centre}, not the window beneath (${BENEATH})`);
    const corner = shot.pixel(at(160, 60).x, at(160, 60).y);
    assert.ok(near(corner, BENEATH, 4), `outside the glow the screen shows ${corner}, not the window beneath`);
    assert.equal(app.exit, null, describeExit(app));
    assert.doesNotMatch(app.stderr, /Failed to (get main window|setup app)|error occurred while running/);
  });

  test('the window\'s input region is exactly the ring\'s hit band', async (t) => {
    const cases = [
      { name: 'on the band, 200 from the centre, up-right', point: at(520, 140), captures: true },
      { name: 'on the band, 200 from the centre, down-left', point: at(240, 420), captures: true },
      { name: 'on the outer edge of the hit band, 230 above the centre', point: at(400, 70), captures: true },
      { name: 'just outside it, 231 above the centre', point: at(400, 69), captures: false },
      { name: 'on the inner edge of the hit band, 130 above the centre', point: at(400, 170), captures: true },
      { name: 'just inside it, 129 above the centre', point: at(400, 171), captures: false },
      { name: 'at the centre of the ring', point: at(400, 300), captures: false },
      { name: 'far from the ring', point: at(1000, 700), captures: false },
    ];
    for (const { name, point, captures } of cases) {
      await t.test(`${name}: ${captures ? 'taken' : 'passed through'}`, () =>
        expectPointerDecision(shape, point, captures),
      );
    }
  });

  test('the pointer moving and resting on and off the ring changes no input shape', async () => {
    const before = shape.inputChanges().length;
    const stops = [at(520, 140), at(240, 420), at(400, 80), at(400, 300), at(1000, 700), at(50, 700)];
    for (const point of stops) {
      await movePointer(point.x, point.y);
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    assert.deepEqual(shape.inputChanges().slice(before), []);
  });

  test('a click in the ring\'s hole reaches the window beneath, a click on the band does not', async () => {
    beneath.skipPast();
    const centre = at(400, 300);
    const band = at(520, 140);

    await movePointer(centre.x, centre.y);
    await click(1);
    const press = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([press.button, press.x_root, press.y_root], [1, centre.x, centre.y]);

    await movePointer(band.x, band.y);
    await click(1);
    // Back in the hole: the next press that arrives beneath must be this one.
    await movePointer(centre.x, centre.y);
    await click(1);
    const next = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([next.x_root, next.y_root], [centre.x, centre.y], 'the click on the band went through');
  });

  // A refused window operation, driven from inside by a probe page of its
  // own, is in shell.test.mjs.

  test('a second start runs as an independent process with its own window, and quitting it leaves the first', async () => {
    await movePointer(anchors.passes.x, anchors.passes.y);
    const second = startApp({ home: app.home });
    try {
      const win2 = await second.findWindow();
      assert.notEqual(second.pid, app.pid);
      assert.notEqual(win2, win);
      await waitUntil(async () => (await windowInfo(win2)).width === primary.width, {
        what: 'the second window to cover the primary monitor',
        timeout: 20_000,
      });
      // The page installs its keys as it lays the ring out: once it has
      // declared its input region, Escape is heard.
      await waitUntil(async () => !(await inputShapeEmpty(win2)), { what: 'the second page to declare its input region' });
      assert.equal(app.exit, null, describeExit(app));

      // Focused when it appears, so its keys work from the start.
      await waitUntil(async () => (await activeWindow()) === win2, { what: 'the second window to take the focus' });
      await pressKey('Escape');
      const exit = await second.waitExit();
      assert.deepEqual(exit, { code: 0, signal: null }, describeExit(second));
    } finally {
      await second.stop();
    }
    // The first one goes on: still mapped, still following the pointer.
    assert.equal(app.exit, null, describeExit(app));
    assert.equal((await windowInfo(win)).mapState, 'IsViewable');
    await expectPointerDecision(shape, anchors.captures, true);
  });

  test('Escape ends the process with status 0', async () => {
    await activate(win);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
  });
});
