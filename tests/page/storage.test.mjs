// Saving where the storage cannot be written: WebKit takes the change and
// puts the stored value back a moment later (the double does the same).
// The page keeps its settings, tells the shell once, stores them again
// until they are kept, and tells the shell when they are.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const storageCalls = () => page.run(() => window.__double.calls
  .filter((c) => c.op === 'invoke' && String(c.args[0]).startsWith('settings_')).map((c) => c.args[0]));
const wait = (ms) => page.runAsync((n, done) => setTimeout(done, n), ms);

describe('a change the storage does not keep', () => {
  test('is stored again until it is kept; the shell hears once that it was not, and once that it is', async () => {
    await page.load();
    await page.run(() => { window.__double.storageFull = true; });
    await page.key('+');
    await page.key('ArrowRight');
    await wait(2300); // past the check, 2 s after the last change
    assert.deepEqual(await storageCalls(), ['settings_not_saved']);
    let s = await page.state();
    assert.equal(s.props['--ring-size'], '420px', 'the ring lost its change');
    assert.deepEqual([s.storage.ringSize, s.storage.ringX], [null, null], 'the double kept the change');
    await page.key('+'); // a change while failing: no second word to the shell
    await wait(2300);
    assert.deepEqual(await storageCalls(), ['settings_not_saved']);

    await page.run(() => { window.__double.storageFull = false; });
    await wait(7300); // the retry 5 s after the first check, and its check 2 s later
    assert.deepEqual(await storageCalls(), ['settings_not_saved', 'settings_saved']);
    s = await page.state();
    assert.deepEqual([s.storage.ringSize, s.storage.ringX, s.storage.ringY], ['440', '410', '300']);
  });

  test('where the storage keeps every change, the shell hears nothing', async () => {
    await page.load();
    await page.key('+');
    await page.slide('dim-slider', 30);
    await wait(2300);
    assert.deepEqual(await storageCalls(), []);
    assert.equal((await page.state()).storage.ringSize, '420');
  });
});
