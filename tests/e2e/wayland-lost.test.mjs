// The Wayland compositor going away under the application (headless sway
// or KWin, run by scripts/with-sway.sh or with-kwin.sh, which this file
// ends): the program ends as it does when the X server goes away, with
// status 102 and one line of its own naming the display, not with GDK's
// status 1 and its messages, neither from its own process nor from the
// page's web process (which has a connection of its own). A file of its
// own, as nothing can run on the compositor after it.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { describeExit, removeHome, run, startApp, stopAll, waitUntil } from './lib.mjs';
import { missingCompositor } from './wayland-lib.mjs';

const compositor = process.env.GLOWHALO_COMPOSITOR;
const skip = compositor === 'kwin' ? missingCompositor('kwin') : missingCompositor('sway');

/** Ends the compositor: sway through its IPC, KWin by a signal to the process with-kwin.sh started. */
async function endCompositor() {
  if (compositor === 'sway') {
    const exited = await run('swaymsg', ['exit']);
    assert.ok(exited.code === 0 || /IPC/.test(exited.stderr), `swaymsg exit: ${exited.stderr}`);
    return;
  }
  // with-kwin.sh names its KWin (a root of another release may lack the
  // tools to find it by its socket).
  const pid = Number(process.env.GLOWHALO_KWIN_PID);
  assert.ok(pid > 0, 'with-kwin.sh named no KWin process (GLOWHALO_KWIN_PID)');
  process.kill(pid, 'SIGKILL');
}

describe('the Wayland compositor going away', { skip }, () => {
  after(stopAll);

  test('ends the program with 102 and one line naming the display', async () => {
    const app = startApp({ env: { G_MESSAGES_DEBUG: 'GlowHalo' } });
    try {
      // A program that has started: its page has declared its input region
      // (GLib writes diagnostics to standard output).
      await waitUntil(() => /input region: [1-9]\d* rectangles/.test(app.stdout) || (app.exit && describeExit(app)), {
        what: 'the page\'s input region',
        timeout: 30_000,
      });
      assert.equal(app.exit, null, describeExit(app));
      await endCompositor();
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 102, signal: null }, describeExit(app));
      const own = app.stderr.split('\n').filter((line) => /lost|connection/i.test(line));
      assert.deepEqual(own, [`GlowHalo: lost the connection to Wayland display '${process.env.WAYLAND_DISPLAY}'`], describeExit(app));
      const gdk = app.stderr.split('\n').filter((line) => /^Gdk-Message: /.test(line));
      assert.deepEqual(gdk, [], describeExit(app));
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});
