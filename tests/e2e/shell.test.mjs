// The shell seen from inside: a test build embeds a probe page of its own
// (tests/e2e/probe-page) that calls what the shell must refuse, posts around
// its script interface, opens links and windows, and watches the zoom keys.
// The probe ends the process with 0 when all held, or 10 + the index of
// the first check that failed; meanwhile this test watches the window from
// outside to see that nothing about it changed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import {
  BUILD,
  activate,
  click,
  describeExit,
  missing,
  movePointer,
  pressKey,
  removeHome,
  requireCompositor,
  run,
  screenshot,
  startApp,
  stopAll,
  waitUntil,
  watchShape,
  windowInfo,
  windowProperty,
  windowTitle,
} from './lib.mjs';

const PROBE = path.join(BUILD, 'tests/glowhalo_probe');

// In the order of the probe page's checks; the exit code names the first
// that failed.
const CHECKS = [
  'the interface is one frozen global with the window handle',
  'operations outside the grant are refused',
  'a command the program lacks is refused, the exact one answers two numbers',
  'bad arguments are refused',
  'a message posted around the interface is refused',
  'a frame gets no interface',
  'window.open opens nothing',
  'links to other sites and navigations away go nowhere',
  'the zoom keys reached the page',
  'the zoom keys left the zoom at 1',
  'the right click reached the page',
];

function verdict(code) {
  if (code === 0) return 'all checks held';
  const name = CHECKS[code - 10];
  return name ? `failed: ${name}` : `unexpected exit code ${code}`;
}

const skip = missing({ built: [PROBE] });

describe('the shell, probed from its own page', { skip }, () => {
  after(stopAll);

  test('refuses what the grant does not allow, opens nothing, keeps zoom 1 and shows no menu', async () => {
    await requireCompositor();
    const app = startApp({ app: PROBE });
    try {
      const id = await app.findWindow();
      // The window is found as soon as it has its title, before the window
      // manager has set its state (on Debian unstable, metacity 3.58 with GTK
      // 3.24.52, a moment later): the state before is read once it is there.
      const stateBefore = await waitUntil(async () => {
        const state = await windowProperty(id, '_NET_WM_STATE');
        return state?.includes('_NET_WM_STATE_ABOVE') && state;
      }, { what: 'the window to be kept above' });
      const before = await windowInfo(id);
      const shape = await watchShape(id);

      // Phase 1 ends with the probe declaring a one-pixel input region.
      await shape.waitInput(false, 'the probe to finish its checks (it then declares an input region)').catch((error) => {
        throw new Error(`${error.message}; ${app.exit ? verdict(app.exit.code) : 'still running'}; ${describeExit(app)}`);
      });
      const after = await windowInfo(id);
      assert.deepEqual(
        { x: after.x, y: after.y, width: after.width, height: after.height },
        { x: before.x, y: before.y, width: before.width, height: before.height },
        'refused operations changed the window',
      );
      assert.equal(await windowTitle(id), 'GlowHalo', 'a refused set title changed the title');
      const stateAfter = await windowProperty(id, '_NET_WM_STATE');
      assert.deepEqual(stateAfter, stateBefore, 'refused operations changed the window state');
      assert.ok(stateAfter.includes('_NET_WM_STATE_ABOVE'), `state: ${stateAfter}`);
      assert.ok(!stateAfter.some((s) => /MAXIMIZED|HIDDEN/.test(s)), `state: ${stateAfter}`);
      // One window: no popup, no browser, no second window of the app.
      const windows = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '.']);
      assert.equal(windows.stdout.split('\n').filter(Boolean).length, 1, `visible windows: ${windows.stdout}`);

      // Phase 2: the zoom keys, then a right click that must show no menu.
      await activate(id);
      for (const key of ['ctrl+equal', 'ctrl+plus', 'ctrl+minus', 'ctrl+0', 'c']) await pressKey(key);
      await shape.waitUnshaped('the probe to take the pointer over the whole window');
      await movePointer(300, 300);
      const clean = await screenshot();
      await click(3);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const shot = await screenshot();
      let changed = 0;
      for (let y = 300; y < 500; y += 4) {
        for (let x = 300; x < 500; x += 4) {
          if (shot.pixel(x, y).join() !== clean.pixel(x, y).join()) changed += 1;
        }
      }
      assert.equal(changed, 0, 'something was drawn where a context menu would open');

      await pressKey('q');
      const exit = await app.waitExit();
      assert.equal(exit.code, 0, `${verdict(exit.code)}; ${describeExit(app)}`);
      shape.stop();
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});
