// Events the shell dispatches on the page's window: 'glowhalo-help' (the
// tray menu's Help) shows the help card, and the region then takes it in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const help = () => page.run(() => window.dispatchEvent(new Event('glowhalo-help')));
const helpRects = async () => (await page.regions()).map((region) => region.rects.length);

describe("the shell's 'glowhalo-help' event", () => {
  const rows = [
    { name: 'shows a hidden card', before: [], events: 1, shown: true },
    { name: 'leaves a shown card shown (a second one too)', before: ['h'], events: 2, shown: true },
    { name: 'shows the card the button hid', before: ['h', 'h'], events: 1, shown: true },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      await page.load({ double: { inputRegion: true } });
      for (const key of row.before) await page.key(key);
      for (let i = 0; i < row.events; i += 1) await help();
      await page.nextFrame();
      assert.equal((await page.state()).helpHidden, !row.shown);
      // The card takes the pointer: the last region has its rectangle
      // beside the three controls'.
      assert.equal((await helpRects()).at(-1), row.shown ? 4 : 3);
    });
  }

  test('the H key hides the card the event showed', async () => {
    await page.load();
    await help();
    await page.key('h');
    assert.equal((await page.state()).helpHidden, true);
  });

  test('does nothing on a page whose start was refused', async () => {
    await page.load({ double: { reject: { setSize: true } }, started: false });
    await help();
    assert.equal((await page.state()).helpHidden, true);
  });
});
