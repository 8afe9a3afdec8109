// The window follows the primary monitor when its mode changes while the
// program runs (xrandr, as a user changing the resolution would), growing
// and shrinking with it, and the ring stays on the screen.
//
// Needs RandR outputs whose mode can change: runs under
//   scripts/with-xorg-dummy.sh --layout '*1280x800+0+0' --max 1920x1200 ...
// and skips itself elsewhere.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  describeExit,
  missing,
  monitors,
  monitorsIfAny,
  movePointer,
  removeHome,
  run,
  screenshot,
  sh,
  startApp,
  stopAll,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const screens = process.env.GLOWHALO_XORG_DUMMY ? await monitorsIfAny() : null;
const skip =
  missing() ||
  (!screens
    ? 'needs a dummy Xorg: run under scripts/with-xorg-dummy.sh --layout \'*1280x800+0+0\' --max 1920x1200'
    : screens.length !== 1 && 'one monitor wanted (--layout \'*1280x800+0+0\')');

/** Switches `output` to a mode of `width` x `height`, adding one if it has none. */
async function setMode(output, width, height) {
  const query = await sh('xrandr', '--query');
  const listed = [];
  let on = false;
  for (const line of query.split('\n')) {
    if (/^\S/.test(line)) on = line.startsWith(`${output} `);
    else if (on) listed.push(line.trim().split(/\s+/)[0]);
  }
  let mode = listed.find((m) => m === `${width}x${height}`);
  if (!mode) {
    mode = `glowhalo-${width}x${height}`;
    if (!listed.includes(mode)) {
      const clock = Math.floor((width * height * 60) / 1e6) + 1;
      const timings = [width, width + 8, width + 16, width + 24, height, height + 1, height + 2, height + 3];
      await run('xrandr', ['--newmode', mode, String(clock), ...timings.map(String)]);
      await sh('xrandr', '--addmode', output, mode);
    }
  }
  await sh('xrandr', '--output', output, '--mode', mode, '--fb', `${width}x${height}`);
}

describe('GlowHalo when the primary monitor changes its mode', { skip }, () => {
  let app;
  let win;
  const [first] = screens ?? [];

  before(async () => {
    await movePointer(first.width - 10, first.height - 10);
    app = startApp();
    win = await app.findWindow();
  });

  after(async () => {
    if (first) await run('xrandr', ['--output', first.name, '--mode', `${first.width}x${first.height}`, '--fb', `${first.width}x${first.height}`]);
    await stopAll();
    removeHome(app?.home);
  });

  const geometry = async () => {
    const { x, y, width, height } = await windowInfo(win);
    return { x, y, width, height };
  };

  const cases = [
    { name: 'larger', width: 1920, height: 1200 },
    { name: 'smaller than at the start', width: 1024, height: 768 },
    { name: 'back to the first', width: 1280, height: 800 },
  ];

  test('the window first covers the primary monitor', async () => {
    const expected = { x: 0, y: 0, width: first.width, height: first.height };
    await waitUntil(async () => JSON.stringify(await geometry()) === JSON.stringify(expected), {
      what: `the window to cover ${JSON.stringify(expected)}`,
      timeout: 20_000,
    });
  });

  for (const { name, width, height } of cases) {
    test(`a mode change to ${width} × ${height} (${name}): the window takes the new size and the ring stays in sight`, async () => {
      await setMode(first.name, width, height);
      const [primary] = await monitors();
      assert.deepEqual([primary.width, primary.height], [width, height], 'xrandr did not change the mode');
      const expected = { x: 0, y: 0, width, height };
      await waitUntil(async () => JSON.stringify(await geometry()) === JSON.stringify(expected), {
        what: `the window to cover the primary monitor ${JSON.stringify(expected)}`,
        timeout: 20_000,
      });
      // The default ring, 400 across at (400, 300): half way across its band.
      const band = { x: 400 + 127, y: 300 - 127 };
      await waitUntil(
        async () => {
          const shot = await screenshot();
          return shot.width === width && shot.pixel(band.x, band.y).every((c) => c >= 235);
        },
        { what: `the ring on the ${width} × ${height} screen at (${band.x}, ${band.y})`, timeout: 20_000 },
      );
      assert.equal(app.exit, null, describeExit(app));
    });
  }
});
