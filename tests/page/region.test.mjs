// Pointer pass-through by the window's input region, where the shell offers
// setInputRegion: what the page declares, when, and that nothing polls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, placement } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const REGION = { inputRegion: true };
const CONTROLS = ['slider-left', 'slider-right', 'bottom-controls'];

// Where the controls around a ring of diameter s and band t centred on
// (x, y) have their centres (see placement).
function controlCentres(x, y, s, t) {
  return {
    'slider-left': [x - s / 2 + t / 2, y],
    'slider-right': [x + s / 2 - t / 2, y],
    'bottom-controls': [x, y + s / 2 - t / 2],
    help: [x, y + s / 2 - t - 60],
  };
}

// Checks a declared region: the annulus exactly; the rectangles are those of
// the given controls, measured after the change, centred where the new
// layout puts them.
async function assertRegion(region, { annulus, ring: [x, y, s, t], help = false }) {
  assert.deepEqual(region.annuli, [annulus], 'the hit band');
  const ids = help ? [...CONTROLS, 'help'] : CONTROLS;
  assert.deepEqual(region.rects, await page.rectsOf(ids), `the rectangles of ${ids.join(', ')}`);
  const centres = controlCentres(x, y, s, t);
  region.rects.forEach((r, i) => {
    const [cx, cy] = centres[ids[i]];
    // Within half a pixel: the engine snaps a translation by -50% of an
    // odd width.
    assert.ok(Math.abs(r.x + r.width / 2 - cx) <= 0.5 && Math.abs(r.y + r.height / 2 - cy) <= 0.5,
      `${ids[i]} centred on (${cx}, ${cy}), got ${JSON.stringify(r)}`);
    assert.ok(r.width > 0 && r.height > 0, `${ids[i]} has an area`);
  });
}

function assertNoRepeats(regions) {
  for (let i = 1; i < regions.length; i += 1) {
    assert.notDeepEqual(regions[i], regions[i - 1], `region ${i} repeats the one before it`);
  }
}

describe('the declared region', () => {
  const drag = async () => {
    await page.mouse('mousedown', '#ring', { clientX: 400, clientY: 110, button: 0, buttons: 1 });
    await page.mouse('mousemove', null, { clientX: 430, clientY: 100, buttons: 1 });
    await page.nextFrame();
    await page.mouse('mousemove', null, { clientX: 450, clientY: 80, buttons: 1 });
    await page.mouse('mouseup', null, { clientX: 450, clientY: 80, button: 0 });
  };
  const rows = [
    { name: 'at start: the default ring centred on the viewport', act: null,
      annulus: { x: 400, y: 300, inner: 130, outer: 230 }, ring: [400, 300, 400, 40], sent: 1 },
    { name: 'a wheel turn towards the user shrinks it', act: () => page.wheel(120),
      annulus: { x: 400, y: 300, inner: 122, outer: 220 }, ring: [400, 300, 380, 38], sent: 2 },
    { name: 'a wheel turn away grows it', act: () => page.wheel(-120),
      annulus: { x: 400, y: 300, inner: 138, outer: 240 }, ring: [400, 300, 420, 42], sent: 2 },
    { name: '"+" grows it', act: () => page.key('+'),
      annulus: { x: 400, y: 300, inner: 138, outer: 240 }, ring: [400, 300, 420, 42], sent: 2 },
    { name: '"-" twice in one frame shrinks it twice', act: () => page.key('-', 2),
      annulus: { x: 400, y: 300, inner: 114, outer: 210 }, ring: [400, 300, 360, 36], sent: 2 },
    { name: 'an arrow nudge moves it', act: () => page.key('ArrowLeft'),
      annulus: { x: 390, y: 300, inner: 130, outer: 230 }, ring: [390, 300, 400, 40], sent: 2 },
    { name: 'three nudges in one frame', act: () => page.key('ArrowDown', 3),
      annulus: { x: 400, y: 330, inner: 130, outer: 230 }, ring: [400, 330, 400, 40], sent: 2 },
    { name: 'a drag over two frames moves it', act: drag,
      annulus: { x: 450, y: 270, inner: 130, outer: 230 }, ring: [450, 270, 400, 40] },
    { name: '"h" shows the help card, which takes the pointer', act: () => page.key('h'),
      annulus: { x: 400, y: 300, inner: 130, outer: 230 }, ring: [400, 300, 400, 40], help: true, sent: 2 },
    { name: 'the help button hides the card again', act: async () => {
      await page.key('h');
      await page.nextFrame();
      await page.run(() => document.getElementById('help-btn').click());
    }, annulus: { x: 400, y: 300, inner: 130, outer: 230 }, ring: [400, 300, 400, 40], sent: 3 },
  ];
  for (const { name, act, annulus, ring, help, sent } of rows) {
    test(name, async () => {
      await page.load({ double: REGION });
      if (act) await act();
      await page.nextFrame();
      const regions = await page.regions();
      if (sent !== undefined) assert.equal(regions.length, sent, 'regions sent');
      assertNoRepeats(regions);
      await assertRegion(regions.at(-1), { annulus, ring, help });
      // The page itself shows what was declared.
      assert.deepEqual((await page.state()).transforms, placement(...ring));
    });
  }

  test('a burst of 100 wheel events within one frame sends one region, of the final size', async () => {
    await page.load({ double: REGION });
    await page.nextFrame();
    await page.run(() => {
      const ringElement = document.getElementById('ring');
      for (let i = 0; i < 100; i += 1) {
        // 70 turns towards the user (down to the smallest ring, 100), then 30 away.
        const deltaY = i < 70 ? 120 : -120;
        ringElement.dispatchEvent(new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true }));
      }
    });
    await page.nextFrame(3);
    const regions = await page.regions();
    assert.equal(regions.length, 2);
    await assertRegion(regions[1], { annulus: { x: 400, y: 300, inner: 250, outer: 380 }, ring: [400, 300, 700, 70] });
    assert.equal((await page.state()).storage.ringSize, '700');
  });

  test('a change right after a region went out is sent too, once the interval is over', async () => {
    await page.load({ double: REGION });
    await page.regions();
    // One nudge; as soon as its region has gone out, another in a task of
    // its own, which then has to wait for the next turn.
    await page.runAsync((done) => {
      const sent = () => window.__double.calls.filter((c) => c.op === 'setInputRegion').length;
      const nudge = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      const before = sent();
      nudge();
      const wait = () => (sent() > before ? (nudge(), done()) : setTimeout(wait, 1));
      setTimeout(wait, 0);
    });
    const regions = await page.regions();
    assert.equal(regions.length, 3, 'the region at start and one for each nudge');
    assertNoRepeats(regions);
    await assertRegion(regions[2], { annulus: { x: 380, y: 300, inner: 130, outer: 230 }, ring: [380, 300, 400, 40] });
  });

  test('changes that cancel out within one frame send nothing', async () => {
    await page.load({ double: REGION });
    await page.nextFrame();
    // All in one task, so within one frame; then a resize event that
    // changes nothing, in a frame of its own.
    await page.run(() => {
      for (const key of ['h', 'h', '+', '-', 'ArrowUp', 'ArrowDown']) {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      }
    });
    await page.nextFrame();
    await page.run(() => window.dispatchEvent(new Event('resize')));
    await page.nextFrame(3);
    assert.equal((await page.regions()).length, 1);
  });

  test('nothing polls the pointer and the window mode is never switched', async () => {
    await page.load({ double: { ...REGION, cursor: [400, 100] } });
    // Long enough for a dozen polls, with the pointer on the band.
    await page.runAsync((done) => setTimeout(done, 250));
    await page.key('+');
    await page.nextFrame();
    const ops = (await page.run(() => window.__double.calls)).map((c) => c.op);
    assert.deepEqual(ops, ['currentWindow', 'setSize', 'setPosition', 'setInputRegion', 'setInputRegion']);
  });

  test('no region before the window has its size and place', async () => {
    await page.load({ double: { ...REGION, hold: { setPosition: true } }, started: false });
    await page.nextFrame(3);
    assert.deepEqual((await page.windowCalls()).map((c) => c.op), ['currentWindow', 'setSize', 'setPosition']);
    await page.run(() => window.__double.release('setPosition'));
    await page.driver.wait(async () => (await page.regions()).length === 1, 2000, 'no region after the start');
    await assertRegion((await page.regions())[0],
      { annulus: { x: 400, y: 300, inner: 130, outer: 230 }, ring: [400, 300, 400, 40] });
  });
});

describe('refused and pending regions', () => {
  test('a refused region changes nothing on the page and is not retried by itself', async () => {
    await page.load({ double: { ...REGION, reject: { setInputRegion: true } } });
    await page.nextFrame(5);
    assert.equal((await page.regions()).length, 1, 'no retry of the refused first region');
    const before = await page.state();
    assert.deepEqual(before.transforms, placement(400, 300, 400, 40));

    await page.key('+');
    await page.nextFrame(5);
    let regions = await page.regions();
    assert.equal(regions.length, 2, 'a change still sends');
    assert.deepEqual(regions[1].annuli, [{ x: 400, y: 300, inner: 138, outer: 240 }]);
    const s = await page.state();
    assert.deepEqual(s.transforms, placement(400, 300, 420, 42), 'the ring is laid out as ever');
    assert.deepEqual(s.storage, { ...before.storage, ringSize: '420' }, 'only the size is stored');
    assert.deepEqual(await page.storageWrites(), [['ringSize', '420']]);
    assert.equal(s.helpHidden, true);

    // The shell still has an older region: the next resize offers this one again.
    await page.run(() => { window.__double.reject.setInputRegion = false; });
    await page.run(() => window.dispatchEvent(new Event('resize')));
    await page.nextFrame(2);
    regions = await page.regions();
    assert.equal(regions.length, 3);
    assert.deepEqual(regions[2], regions[1]);
    // Accepted now: a further resize that changes nothing sends nothing.
    await page.run(() => window.dispatchEvent(new Event('resize')));
    await page.nextFrame(2);
    assert.equal((await page.regions()).length, 3);
    await page.key('-');
    await page.nextFrame();
    regions = await page.regions();
    assert.equal(regions.length, 4);
    assert.deepEqual(regions[3], regions[0]);
  });

  test('a region still pending does not hold back the next one', async () => {
    await page.load({ double: { ...REGION, hold: { setInputRegion: true } } });
    await page.key('ArrowRight');
    await page.nextFrame();
    await page.key('ArrowRight');
    await page.nextFrame();
    const regions = await page.regions();
    assert.deepEqual(regions.map((r) => r.annuli[0].x), [400, 410, 420]);
    await page.run(() => window.__double.release('setInputRegion'));
    await page.nextFrame(2);
    assert.equal((await page.regions()).length, 3);
    assert.deepEqual((await page.state()).storage.ringX, '420');
  });
});
