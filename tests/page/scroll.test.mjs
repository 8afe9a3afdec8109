// The page's view never scrolls: the window's input region is laid out in
// viewport coordinates, so a view scrolled to show a control below the
// screen's edge drew the ring away from where it takes the pointer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { openPage, placement } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

// The ring moved down by 400 (`↓` 40 times from the default place): its
// buttons and the help card's links are below the viewport's bottom edge.
const LOW = { ringX: '400', ringY: '700' };

// Every scroll offset in the document: the view's and each element's.
function scrollOffsets() {
  return page.run(() => {
    const offsets = [];
    const view = document.scrollingElement;
    if (window.scrollX || window.scrollY) offsets.push(`window ${window.scrollX},${window.scrollY}`);
    if (view && (view.scrollLeft || view.scrollTop)) offsets.push(`view ${view.scrollLeft},${view.scrollTop}`);
    for (const e of document.querySelectorAll('*')) {
      if (e.scrollLeft || e.scrollTop) offsets.push(`${e.tagName}#${e.id} ${e.scrollLeft},${e.scrollTop}`);
    }
    return offsets;
  });
}

// What may take the focus or scroll the view, each once the page is up.
const movers = [
  ['four Tabs (the focus reaches the quit button)', () => page.driver.actions()
    .sendKeys(Key.TAB, Key.TAB, Key.TAB, Key.TAB).perform()],
  ['the quit button focused by script', () => page.run(() => document.getElementById('quit-btn').focus())],
  ['a link of the shown help card focused by script', async () => {
    await page.key('h');
    await page.run(() => document.querySelector('#help a').focus());
  }],
  ['the quit button scrolled into view', () => page.run(() => document.getElementById('quit-btn').scrollIntoView())],
  ['the view and the body scrolled by script', () => page.run(() => {
    window.scrollTo(0, 100);
    document.body.scrollTop = 100;
  })],
];

describe('the view never scrolls', () => {
  for (const [what, move] of movers) {
    test(`${what}: nothing scrolls, and the drawn ring is where the input region is`, async () => {
      await page.load({ storage: LOW, double: { inputRegion: true } });
      await move();
      // A scroll is noticed in the frame after it.
      await page.nextFrame(2);
      assert.deepEqual(await scrollOffsets(), []);
      const [ring] = await page.rectsOf(['ring']);
      assert.deepEqual([ring.x, ring.y], [200, 500], 'the ring is drawn where its centre is');
      assert.deepEqual((await page.state()).transforms.ring, placement(400, 700, 400, 40).ring);
      const regions = await page.regions();
      const last = regions.at(-1);
      assert.deepEqual([last.annuli[0].x, last.annuli[0].y], [400, 700]);
      // Each control takes the pointer where it is drawn.
      const drawn = await page.rectsOf(['slider-left', 'slider-right', 'bottom-controls']);
      assert.deepEqual(last.rects.slice(0, 3), drawn);
    });
  }
});
