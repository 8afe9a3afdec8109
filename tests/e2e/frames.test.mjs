// The app's frames reach the X server through cairo's pool of shared
// memory. Frames in quick succession must take the same block of it again,
// not spread over the whole pool: every page of it once touched stays
// resident for as long as the app runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, describe, test } from 'node:test';
import { missing, monitors, removeHome, startApp, stopAll, wheelOverBand } from './lib.mjs';

/** Bytes of System V shared memory resident in the process. */
function sharedMemoryResident(pid) {
  let sysv = false;
  let bytes = 0;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) sysv = line.includes('SYSV');
    else if (sysv && line.startsWith('Rss:')) bytes += Number(line.split(/\s+/)[1]) * 1024;
  }
  return bytes;
}

describe("the app's frames", { skip: missing({ tools: false }) }, () => {
  after(stopAll);

  test('fast resizing keeps them within two frames of shared memory', async () => {
    const app = startApp();
    try {
      const win = await app.findWindow();
      // The window covers the monitor: a whole frame is the monitor's size.
      const [{ width, height }] = await monitors();
      const frame = width * height * 4;
      // Every step changes the ring, and with it a frame, faster than the
      // page draws them.
      await wheelOverBand(win, 300);
      const resident = sharedMemoryResident(app.pid);
      assert.ok(
        resident <= 2 * frame,
        `${(resident / 2 ** 20).toFixed(1)} MiB of shared memory resident after 600 wheel steps; ` +
          `one ${width} x ${height} frame is ${(frame / 2 ** 20).toFixed(1)} MiB`,
      );
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});
