// Checks the harness and its X tools against plain windows, without the
// application: if these fail, the overlay tests' verdicts mean nothing.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import {
  click,
  clickRecorder,
  missing,
  monitors,
  movePointer,
  run,
  screenshot,
  stopAll,
  TOOLS,
  watchShape,
  watchWindows,
  windowInfo,
  windowProperty,
} from './lib.mjs';
import path from 'node:path';

describe('the X test tools', { skip: missing({ app: false }) }, () => {
  after(stopAll);

  test('window_watch reports a window from its creation, with the geometry it was mapped at', async () => {
    const watch = await watchWindows('harness-watched');
    const other = await clickRecorder('harness-other', '50x50+700+500');
    const rec = await clickRecorder('harness-watched', '320x240+30+40');
    const found = await watch.next((e) => e.event === 'found');
    assert.equal(found.window, rec.window);
    const map = await watch.next((e) => e.event === 'map');
    assert.deepEqual([map.x, map.y, map.width, map.height], [30, 40, 320, 240]);
    assert.ok(!watch.events.some((e) => e.window === other.window), 'a window with another title was reported');

    await rec.stop();
    await watch.next((e) => e.event === 'destroy' && e.window === rec.window);
  });

  test('a click reaches the window beneath exactly when the one above has an empty input shape', async () => {
    const below = await clickRecorder('harness-below', '300x300+100+100', '00ff00');
    const above = await clickRecorder('harness-above', '300x300+100+100', 'ff0000');
    const shape = await watchShape(above.window);
    assert.equal(shape.inputEmpty(), false);

    await movePointer(150, 160);
    await click(1);
    const caught = await above.next((e) => e.event === 'press');
    assert.deepEqual([caught.x, caught.y, caught.x_root, caught.y_root], [50, 60, 150, 160]);

    await run(path.join(TOOLS, 'shape_watch'), ['--set-input', 'empty', above.window]);
    await shape.waitInput(true);
    const query = await run(path.join(TOOLS, 'shape_watch'), ['--query', above.window]);
    assert.equal(JSON.parse(query.stdout).empty, true);
    // The empty input shape hides nothing: the upper window is still what is seen.
    assert.deepEqual((await screenshot()).pixel(150, 160), [255, 0, 0]);
    await click(3);
    const passed = await below.next((e) => e.event === 'press');
    assert.deepEqual([passed.button, passed.x_root, passed.y_root], [3, 150, 160]);
    assert.equal(above.events.filter((e) => e.event === 'press').length, 1);

    await run(path.join(TOOLS, 'shape_watch'), ['--set-input', 'default', above.window]);
    await shape.waitInput(false);
    assert.deepEqual(
      shape.inputChanges().map((e) => e.empty),
      [true, false],
    );
    await Promise.all([above.stop(), below.stop(), shape.stop()]);
  });

  test('window properties, geometry and monitors read back as set', async () => {
    const rec = await clickRecorder('harness-props', '200x100+10+20');
    const info = await windowInfo(rec.window);
    assert.deepEqual([info.x, info.y, info.width, info.height, info.mapState], [10, 20, 200, 100, 'IsViewable']);
    assert.deepEqual(await windowProperty(rec.window, 'WM_NAME'), ['harness-props']);
    assert.deepEqual(await windowProperty(rec.window, '_MOTIF_WM_HINTS'), ['0x2', '0x0', '0x0', '0x0', '0x0']);
    assert.equal(await windowProperty(rec.window, '_NET_WM_ICON_GEOMETRY'), null);
    const [primary] = await monitors();
    assert.ok(primary.width > 0 && primary.height > 0, JSON.stringify(primary));
    await rec.stop();
  });
});
