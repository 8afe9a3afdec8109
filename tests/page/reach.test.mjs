// A ring the user can always reach: a ring whose band lies wholly outside
// the viewport, at start or after the window was resized, comes back to the
// nearest point of the viewport; a ring still showing part of its band stays.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { openPage, placement, VIEWPORT } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const { width: W, height: H } = VIEWPORT; // 800 x 600

describe('at start', () => {
  // `to`: the centre it is brought to and stored; none: it stays as stored.
  const rows = [
    { name: 'right of the viewport by 600', storage: { ringX: String(W + 600), ringY: '300' }, to: [W, 300] },
    { name: 'x 99999', storage: { ringX: '99999' }, to: [W, 300] },
    { name: 'x -99999', storage: { ringX: '-99999', ringY: '120' }, to: [0, 120] },
    { name: 'below the viewport by 600', storage: { ringX: '250', ringY: String(H + 600) }, to: [250, H] },
    { name: 'y 99999', storage: { ringY: '99999' }, to: [400, H] },
    { name: 'y -99999', storage: { ringX: '700', ringY: '-99999' }, to: [700, 0] },
    { name: 'far off past a corner', storage: { ringX: '99999', ringY: '-99999' }, to: [W, 0] },
    { name: 'off a corner, the band just out of reach', storage: { ringX: '950', ringY: '750' }, to: [W, H] },
    { name: 'the band touching the edge in one point', storage: { ringX: '1000', ringY: '300' }, to: [W, 300] },
    { name: 'only the glow margin on the viewport', storage: { ringX: '1020', ringY: '300' }, to: [W, 300] },
    { name: 'an unusable size falls back to 400 before judging', storage: { ringSize: '5000', ringX: '1100' }, to: [W, 300] },
    { name: 'a sliver of the band on the viewport', storage: { ringX: '999', ringY: '300' } },
    { name: 'half off the edge', storage: { ringX: '900', ringY: '-50' } },
    { name: 'off a corner, the band reaching in', storage: { ringX: '900', ringY: '750' } },
    { name: 'a large ring reaching in from afar', storage: { ringSize: '1600', ringX: '1500', ringY: '300' }, size: 1600 },
    { name: 'a ring whose hole holds the whole viewport', storage: { ringSize: '1600' }, size: 1600 },
  ];
  for (const { name, storage, to, size = 400 } of rows) {
    test(`${name}: ${to ? `brought to (${to})` : 'stays'}`, async () => {
      await page.load({ storage });
      const s = await page.state();
      if (to) {
        assert.deepEqual(s.transforms, placement(...to, size, size / 10));
        assert.deepEqual(await page.storageWrites(), [['ringX', String(to[0])], ['ringY', String(to[1])]]);
        assert.deepEqual([s.storage.ringX, s.storage.ringY], to.map(String));
      } else {
        const x = Number(storage.ringX ?? W / 2);
        const y = Number(storage.ringY ?? H / 2);
        assert.deepEqual(s.transforms, placement(x, y, size, size / 10));
        assert.deepEqual(await page.storageWrites(), [], 'nothing written');
        assert.deepEqual([s.storage.ringX, s.storage.ringY], [storage.ringX ?? null, storage.ringY ?? null]);
      }
      assert.equal(s.storage.ringSize, storage.ringSize ?? null, 'the stored size is left alone');
    });
  }

  test('a ring brought back keeps its place at the next start', async () => {
    await page.load({ storage: { ringX: '-5000', ringY: '200' } });
    await page.load({ storage: null });
    assert.deepEqual((await page.state()).transforms, placement(0, 200, 400, 40));
    assert.deepEqual(await page.storageWrites(), []);
  });
});

describe('window resized', () => {
  afterEach(async () => { await page.resizeViewport(); });

  async function waitForRing(x, y) {
    const want = placement(x, y, 400, 40).ring;
    await page.driver.wait(async () => (await page.state()).transforms.ring === want, 3000,
      `the ring did not come to (${x}, ${y})`);
  }

  test('a resize that leaves the ring off the viewport brings it back, lays out and declares it', async () => {
    await page.load({ storage: { ringX: '720', ringY: '300' }, double: { inputRegion: true } });
    await page.resizeViewport(500, 400);
    await waitForRing(500, 300);
    await page.nextFrame(2);
    const s = await page.state();
    assert.deepEqual(s.transforms, placement(500, 300, 400, 40));
    assert.deepEqual(await page.storageWrites(), [['ringX', '500'], ['ringY', '300']]);
    const regions = await page.regions();
    assert.deepEqual(regions.at(-1).annuli, [{ x: 500, y: 300, inner: 130, outer: 230 }]);
    assert.deepEqual(regions.at(-1).rects, await page.rectsOf(['slider-left', 'slider-right', 'bottom-controls']));
    // Back to the larger viewport, the ring is in reach and stays.
    await page.resizeViewport();
    await page.nextFrame(2);
    assert.deepEqual((await page.state()).transforms, placement(500, 300, 400, 40));
    assert.equal((await page.storageWrites()).length, 2);
  });

  test('a resize that keeps the ring in reach moves nothing, stores nothing, declares nothing new', async () => {
    await page.load({ storage: { ringX: '550', ringY: '300' }, double: { inputRegion: true } });
    await page.nextFrame();
    await page.resizeViewport(500, 300); // MiniBrowser's window is at least 447 wide
    await page.nextFrame(2);
    assert.deepEqual((await page.state()).transforms, placement(550, 300, 400, 40));
    assert.deepEqual(await page.storageWrites(), []);
    assert.equal((await page.regions()).length, 1);
  });

  // The window has the screen's size before the view does: the start judges
  // nothing against the old, smaller viewport, the resize that follows does.
  const lagging = [
    { ringX: '1100', to: null, name: 'in reach on the screen, out of reach on the old viewport: stays' },
    { ringX: '1400', to: [1000, 300], name: 'out of reach on the screen: brought back once the view has its size' },
  ];
  for (const { ringX, to, name } of lagging) {
    test(`the view takes the screen's size after the start: ${name}`, async () => {
      await page.load({ storage: { ringX, ringY: '300' }, double: { screen: [1000, 700] } });
      assert.deepEqual((await page.windowCalls()).find((c) => c.op === 'setSize').args, [1000, 700]);
      assert.deepEqual((await page.state()).transforms, placement(Number(ringX), 300, 400, 40));
      assert.deepEqual(await page.storageWrites(), [], 'nothing judged before the view has the size');
      await page.resizeViewport(1000, 700);
      if (to) await waitForRing(...to);
      else await page.nextFrame(2);
      const [x, y] = to ?? [Number(ringX), 300];
      assert.deepEqual((await page.state()).transforms, placement(x, y, 400, 40));
      assert.deepEqual(await page.storageWrites(), to ? [['ringX', '1000'], ['ringY', '300']] : []);
    });
  }
});
