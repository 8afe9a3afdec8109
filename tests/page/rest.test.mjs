// The speck shown once the page rests: 5 s after the last change to the
// picture it fades in and out once, so that the compositor makes a texture
// and lets go of those it kept from the change.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const DELAY_MS = 5000;
const SHOWN_MS = 400;

function wait(ms) {
  return page.runAsync((t, done) => setTimeout(done, t), ms);
}

// Loads the page, lets the speck of the start pass, then records every
// change of the speck's own opacity, with its time.
async function loadAndWatch(double = {}) {
  await page.load({ double: { inputRegion: true, ...double } });
  await wait(DELAY_MS + SHOWN_MS + 300);
  await page.run(() => {
    const speck = document.getElementById('rest-frame');
    window.__speck = [];
    new MutationObserver(() => {
      window.__speck.push({ at: performance.now(), opacity: speck.style.opacity });
    }).observe(speck, { attributes: true, attributeFilter: ['style'] });
  });
}

// Performs `act` (script text) in the page; returns the page's time of it.
function timed(act) {
  return page.driver.executeScript(`${act}; return performance.now();`);
}

function speckChanges() {
  return page.run(() => window.__speck);
}

const WHEEL = "document.getElementById('ring').dispatchEvent(" +
  "new WheelEvent('wheel', { deltaY: -120, bubbles: true, cancelable: true }))";
const KEY = (key) => `document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '${key}', bubbles: true }))`;
const SLIDE = (id, value) => `const s = document.getElementById('${id}'); s.value = ${value}; s.dispatchEvent(new Event('input'))`;

describe('rest frame', () => {
  // Each change of the picture, made once; for the wheel, a second turn
  // 2 s after the first puts the speck off until 5 s after the second.
  const rows = [
    { name: 'a resize, then another 2 s later', changes: [WHEEL, WHEEL] },
    { name: 'an arrow key nudge', changes: [KEY('ArrowLeft')] },
    { name: 'the dimming slider', changes: [SLIDE('dim-slider', 30)] },
    { name: 'the temperature slider', changes: [SLIDE('temp-slider', 60)] },
    { name: 'the help card shown', changes: [KEY('h')] },
  ];
  for (const row of rows) {
    test(`${row.name}: the speck fades in and out once, 5 s after the last change`, async () => {
      await loadAndWatch();
      let last = 0;
      for (const [i, change] of row.changes.entries()) {
        if (i > 0) await wait(2000);
        last = await timed(change);
      }
      await wait(DELAY_MS - 500);
      assert.deepEqual(await speckChanges(), [], 'nothing before the page has rested');
      await wait(500 + SHOWN_MS + 600);
      const changes = await speckChanges();
      assert.deepEqual(changes.map((c) => c.opacity), ['1', ''], JSON.stringify(changes));
      assert.ok(changes[0].at - last >= DELAY_MS - 20, `shown ${changes[0].at - last} ms after the last change`);
      const shown = changes[1].at - changes[0].at;
      assert.ok(shown >= SHOWN_MS - 20 && shown < SHOWN_MS + 300, `shown for ${shown} ms`);
    });
  }

  test('where a repaint can unsettle the input region, no speck after a change', async () => {
    await loadAndWatch({ repaintKeepsInputShape: false });
    await timed(WHEEL);
    await timed(KEY('h'));
    await wait(DELAY_MS + SHOWN_MS + 600);
    assert.deepEqual(await speckChanges(), []);
  });

  test('the speck: 4 px in the corner, invisible at rest, at most 1/255 dark when shown, never in the way', async () => {
    await page.load({ double: { inputRegion: true } });
    const speck = await page.run(() => {
      const element = document.getElementById('rest-frame');
      const r = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return {
        rect: [r.x, r.y, r.width, r.height],
        pointer: style.pointerEvents,
        opacity: style.opacity,
        background: style.backgroundColor,
        hit: document.elementFromPoint(1, 1)?.id ?? null,
      };
    });
    assert.deepEqual(speck.rect, [0, 0, 4, 4]);
    assert.equal(speck.pointer, 'none');
    assert.equal(speck.opacity, '0');
    assert.notEqual(speck.hit, 'rest-frame', 'a point under the speck is not the speck\'s');
    const [, alpha] = speck.background.match(/^rgba\(0, 0, 0, ([\d.]+)\)$/) ?? [];
    assert.equal(Math.round(Number(alpha) * 255), 1, `background ${speck.background}: one step of 255 above clear`);
  });
});
