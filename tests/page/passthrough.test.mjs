// Pointer pass-through: the poll, the ring's hit band and the controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

// The mode last requested of the shell.
async function mode() {
  return (await page.modeRequests()).at(-1) ? 'ignoring' : 'capturing';
}

describe('hit band', () => {
  // Points straight above the centre (400, 300), where only the label lies,
  // which takes no pointer events.
  const rows = [
    { ring: '100 / 10', storage: { ringSize: '100' }, capture: [10, 45, 80], pass: [9.5, 80.5] },
    { ring: '400 / 40', storage: {}, capture: [130, 200, 230], pass: [129.5, 230.5] },
    { ring: '1000 / 100', storage: { ringSize: '1000' }, capture: [370, 530], pass: [369.5, 530.5] },
    { ring: '1600 / 100', storage: { ringSize: '1600' }, grow: true, capture: [670, 830], pass: [669.5, 830.5] },
  ];
  for (const { ring, storage, grow, capture, pass } of rows) {
    test(`ring ${ring}: captures from ${capture[0]} to ${capture.at(-1)} inclusive`, async () => {
      await page.load({ storage });
      if (grow) await page.key('+'); // 1600 restored has band 160; a resize narrows it to 100
      const seen = {};
      // Alternate sides so that every point has to switch the mode.
      for (let i = 0; i < Math.max(capture.length, pass.length); i += 1) {
        for (const d of [capture[i], pass[i]]) {
          if (d === undefined) continue;
          await page.pointAt(400, 300 - d);
          seen[d] = await mode();
        }
      }
      const expected = {};
      for (const d of capture) expected[d] = 'capturing';
      for (const d of pass) expected[d] = 'ignoring';
      assert.deepEqual(seen, expected);
    });
  }

  test('the centre of the ring passes through', async () => {
    await page.load();
    await page.pointAt(400, 300, 5);
    assert.deepEqual(await page.modeRequests(), [true]);
  });

  test('the band follows the ring when it moves', async () => {
    await page.load();
    await page.pointAt(400, 100);
    assert.equal(await mode(), 'capturing');
    await page.key('ArrowDown', 10); // centre to (400, 400): (400, 100) is now 300 away
    await page.waitTicks(3);
    assert.equal(await mode(), 'ignoring');
  });
});

describe('controls', () => {
  test('the help card captures while shown and passes through while hidden', async () => {
    await page.load();
    // (400, 400) lies on the card, 100 from the centre: inside the hole,
    // outside the hit band.
    await page.pointAt(400, 400);
    assert.equal(await mode(), 'ignoring', 'hidden card');
    await page.key('h');
    await page.waitTicks(3);
    assert.equal(await mode(), 'capturing', 'shown card');
    await page.pointAt(430, 410);
    assert.equal(await mode(), 'capturing', 'elsewhere on the shown card');
    await page.key('H');
    await page.waitTicks(3);
    assert.equal(await mode(), 'ignoring', 'hidden again');
  });

  test('the controls capture wherever they stand when the ring test cannot', async () => {
    // A centre that is not a number: every comparison of the ring test fails.
    // Reached here through a drag whose move reports no usable coordinate.
    await page.load();
    await page.mouse('mousedown', '#ring', { clientX: 400, clientY: 110, button: 0, buttons: 1 });
    await page.run(() => {
      const event = new MouseEvent('mousemove', { bubbles: true, clientY: 110, buttons: 1 });
      Object.defineProperty(event, 'clientX', { value: NaN });
      document.dispatchEvent(event);
    });
    const s = await page.state();
    // The engine rejects the NaN transforms, so everything keeps its place.
    assert.equal(s.transforms.ring, 'translate(200px, 100px)');
    assert.equal(s.transforms.sliderLeft, 'translate(220px, 300px) translate(-50%, -50%)');
    for (const [x, y] of [[400, 100], [400, 75], [400, 170], [259, 159], [541, 159]]) {
      await page.pointAt(x, y);
      assert.equal(await mode(), 'ignoring', `(${x}, ${y}) on the old band`);
    }
    await page.pointAt(220, 300); // the left slider, still where it was
    assert.equal(await mode(), 'capturing');
  });
});

describe('mode requests', () => {
  test('a pointer resting on the ring causes exactly one capture request', async () => {
    await page.load();
    await page.pointAt(400, 100, 10);
    assert.deepEqual(await page.modeRequests(), [true, false]);
  });

  test('a pointer resting off the ring causes nothing after the first ignore request', async () => {
    await page.load();
    await page.pointAt(50, 50, 10);
    assert.deepEqual(await page.modeRequests(), [true]);
  });

  test('a rejected poll changes nothing', async () => {
    await page.load({ double: { reject: { invoke: true }, cursor: [400, 100] } });
    await page.waitTicks(5);
    assert.deepEqual(await page.modeRequests(), [true], 'no capture while the poll is refused');
    await page.run(() => { window.__double.reject.invoke = false; });
    await page.waitTicks(3);
    assert.deepEqual(await page.modeRequests(), [true, false], 'the next good tick decides');
    await page.run(() => { window.__double.reject.invoke = true; window.__double.cursor = [50, 50]; });
    await page.waitTicks(5);
    assert.deepEqual(await page.modeRequests(), [true, false], 'still capturing while refused');
  });

  const badReplies = [
    { name: 'one number', reply: [400] },
    { name: 'three numbers', reply: [400, 100, 0] },
    { name: 'an object', reply: { x: 400, y: 100 } },
    { name: 'null', reply: null },
    { name: 'two texts', reply: ['400', '100'] },
  ];
  for (const { name, reply } of badReplies) {
    test(`a reply of ${name} changes nothing`, async () => {
      await page.load({ double: { reply } });
      await page.waitTicks(5);
      assert.deepEqual(await page.modeRequests(), [true]);
      // The poll goes on: a good reply is judged at once.
      await page.run(() => { window.__double.reply = undefined; window.__double.cursor = [400, 100]; });
      await page.waitTicks(3);
      assert.deepEqual(await page.modeRequests(), [true, false]);
    });
  }

  test('a refused mode request is not repeated', async () => {
    await page.load({ double: { reject: { setIgnorePointerEvents: true } } });
    await page.pointAt(400, 100, 10);
    assert.deepEqual(await page.modeRequests(), [true, false]);
    await page.pointAt(50, 50, 5);
    assert.deepEqual(await page.modeRequests(), [true, false, true]);
  });

  test('a point off the viewport captures only where the band reaches', async () => {
    await page.load({ storage: { ringX: '780', ringY: '300' } });
    await page.pointAt(1000, 300); // 220 from the centre, past the viewport's edge
    assert.equal(await mode(), 'capturing');
    await page.pointAt(1100, 300);
    assert.equal(await mode(), 'ignoring');
  });
});
