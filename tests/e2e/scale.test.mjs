// On a screen scaled by GDK_SCALE=2, the pointer position that reaches the
// page is in logical units: the ring that the page puts at logical
// (400, 300), 400 across, lies at device (800, 600), 800 across, and the
// window takes the pointer exactly over that band.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  expectPointerDecision,
  missing,
  movePointer,
  removeHome,
  requireCompositor,
  startApp,
  stopAll,
  waitUntil,
  watchShape,
  windowInfo,
} from './lib.mjs';

describe('GlowHalo under GDK_SCALE=2', { skip: missing() }, () => {
  let app;
  let shape;
  // Device pixels of a logical point.
  const device = (x, y) => ({ x: 2 * x, y: 2 * y });
  const anchors = { captures: device(400 + 200, 300), passes: device(20, 20) };

  before(async () => {
    await requireCompositor();
    await movePointer(anchors.passes.x, anchors.passes.y);
    app = startApp({ env: { GDK_SCALE: '2' } });
    const id = await app.findWindow();
    // The page stretches the window over the screen: 1280 x 800 device
    // pixels are 640 x 400 logical units.
    await waitUntil(async () => {
      const info = await windowInfo(id);
      return info.width === 1280 && info.height === 800 && info.x === 0 && info.y === 0;
    }, { what: 'the window to cover the 1280 x 800 screen' });
    shape = await watchShape(id);
    await shape.waitInput(false, 'the page to declare its input region');
  });

  after(async () => {
    shape?.stop();
    await stopAll();
    removeHome(app?.home);
  });

  const cases = [
    { name: 'on the band, 180 logical units left of the centre', point: device(220, 300), captures: true },
    { name: 'on the outer edge of the hit band, 230 left of the centre', point: device(170, 300), captures: true },
    // One device pixel further is half a logical unit: 230.5 from the
    // centre, outside the band, so the half must come through unrounded.
    { name: 'half a logical unit outside it, device x 339', point: { x: 339, y: 600 }, captures: false },
    { name: 'at the centre of the ring', point: device(400, 300), captures: false },
    // Were the position read in device pixels, (400, 300) device would sit
    // 180 logical units from the ring's centre, on its band.
    { name: 'at device (400, 300), logical (200, 150)', point: { x: 400, y: 300 }, captures: false },
  ];
  for (const c of cases) {
    test(`${c.name}: ${c.captures ? 'taken' : 'passed through'}`, async () => {
      await expectPointerDecision(shape, c.point, c.captures);
    });
  }
});
