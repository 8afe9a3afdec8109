// The application on a screen of several monitors whose primary one does not
// start at the screen's origin (scripts/with-xorg-dummy.sh lays out an
// 800 x 600 monitor at (0, 0) and the primary 1024 x 768 at (800, 0)).
// Window placement and pointer positions are measured from the primary
// monitor's top-left, so root coordinates and page coordinates differ here.
// Skips itself on a single monitor.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  click,
  clickRecorder,
  drag,
  expectPointerDecision,
  missing,
  monitorsIfAny,
  movePointer,
  removeHome,
  requireCompositor,
  startApp,
  stopAll,
  waitUntil,
  watchShape,
  watchWindows,
  windowInfo,
  expectFirstMapThenCover,
} from './lib.mjs';

const screens = await monitorsIfAny();
const skip = missing() || (screens?.length > 1 ? false : 'one monitor: run under scripts/with-xorg-dummy.sh');

const inside = (m, p) => p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height;

describe('GlowHalo on several monitors', { skip }, () => {
  const [primary, ...others] = screens ?? [];
  const at = (x, y) => ({ x: primary.x + x, y: primary.y + y });
  let app;
  let win;
  let windows;
  let shape;
  let beneath;

  before(async () => {
    await requireCompositor();
    // The pointer rests on another monitor: the window must still appear on
    // the primary one.
    const elsewhere = others[0];
    await movePointer(elsewhere.x + Math.floor(elsewhere.width / 2), elsewhere.y + Math.floor(elsewhere.height / 2));
    beneath = await clickRecorder('beneath the ring', `500x500+${primary.x + 150}+${primary.y + 50}`);
    windows = await watchWindows();
    app = startApp();
    win = await app.findWindow();
  });

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('the window first appears 800 × 600 at the primary monitor\'s top-left, then covers exactly that monitor', async () => {
    await expectFirstMapThenCover(windows, win, primary);
    shape = await watchShape(win);
  });

  test('the input region is laid out from the primary monitor\'s top-left', async (t) => {
    const cases = [
      { name: 'on the band, 200 from the centre', point: at(520, 140), captures: true },
      { name: 'at the ring\'s centre', point: at(400, 300), captures: false },
    ];
    // The same numbers taken as root coordinates lie on another monitor,
    // far from the ring: a position not moved to the primary's origin would
    // put them on the band.
    const unshifted = { x: 520, y: 140 };
    if (!inside(primary, unshifted) && others.some((m) => inside(m, unshifted))) {
      cases.push({ name: 'on another monitor, at the band\'s root coordinates', point: unshifted, captures: false });
    }
    for (const { name, point, captures } of cases) {
      await t.test(`${name}: ${captures ? 'taken' : 'passed through'}`, () =>
        expectPointerDecision(shape, point, captures),
      );
    }
  });

  test('a click in the ring\'s hole reaches the window beneath', async () => {
    beneath.skipPast();
    const centre = at(400, 300);
    await movePointer(centre.x, centre.y);
    await click(1);
    const press = await beneath.next((e) => e.event === 'press');
    assert.deepEqual([press.x_root, press.y_root], [centre.x, centre.y]);
  });

  const left = others.find((m) => inside(m, { x: primary.x - 100, y: primary.y + 300 }));
  test('a ring dragged to the left edge takes the pointer on the primary monitor and leaves the monitor beside it alone', {
    skip: !left && 'no monitor directly left of the primary',
  }, async () => {
    // Drag the ring 300 to the left by its band: its centre goes to (100, 300).
    await expectPointerDecision(shape, at(520, 140), true);
    await drag(at(520, 140), at(220, 140));
    await expectPointerDecision(shape, at(300, 300), true);
    await expectPointerDecision(shape, at(100, 300), false);
    // The band runs on past the primary's edge, but the window does not:
    // the monitor to the left keeps its pointer.
    await expectPointerDecision(shape, at(-100, 300), false);
  });
});
