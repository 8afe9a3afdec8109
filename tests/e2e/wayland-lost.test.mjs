// The Wayland compositor going away under the application (headless sway,
// run by scripts/with-sway.sh, which this file ends): the program ends as
// it does when the X server goes away, with status 102 and one line of its
// own naming the display, not with GDK's status 1 and its messages. (The
// page's web process has a connection of its own, and its GDK may still
// say in one line that it lost it.) A file of its own, as nothing can run
// on the compositor after it.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { describeExit, removeHome, run, startApp, stopAll } from './lib.mjs';
import { grimShot, missingCompositor, waitForRing } from './wayland-lib.mjs';

describe('the Wayland compositor going away', { skip: missingCompositor('sway') }, () => {
  after(stopAll);

  test('ends the program with 102 and one line naming the display', async () => {
    const app = startApp();
    try {
      // A program that has started: its ring is on the screen.
      await waitForRing(grimShot, { x: 640, y: 400 }, 200, 'the ring in the middle of the output');
      assert.equal(app.exit, null, describeExit(app));
      const exited = await run('swaymsg', ['exit']);
      assert.ok(exited.code === 0 || /IPC/.test(exited.stderr), `swaymsg exit: ${exited.stderr}`);
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 102, signal: null }, describeExit(app));
      const own = app.stderr.split('\n').filter((line) => /lost|connection/i.test(line));
      assert.deepEqual(own, [`GlowHalo: lost the connection to Wayland display '${process.env.WAYLAND_DISPLAY}'`], describeExit(app));
      const gdk = app.stderr.split('\n').filter((line) => /^Gdk-Message: .*display/.test(line));
      assert.ok(gdk.length <= 1, `GDK's messages of the program's own process: ${describeExit(app)}`);
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});
