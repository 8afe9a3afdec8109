// The app's frames reach the X server through cairo's pool of shared
// memory. Frames in quick succession must take the same block of it again,
// not spread over the whole pool: every page of it once touched stays
// resident for as long as the app runs.
//
// Each frame shows the page as it is now and nothing of the frames before:
// also with WEBKIT_DISABLE_COMPOSITING_MODE=1 or
// WEBKIT_DISABLE_DMABUF_RENDERER=1, which many users set for every WebKitGTK
// program (a second, still ring at the page's first layout showed there, and
// the glow built up with each change).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { after, describe, test } from 'node:test';
import {
  activate,
  click,
  missing,
  monitors,
  movePointer,
  nearColour,
  pressKey,
  removeHome,
  requireCompositor,
  saveScreenshot,
  screenshot,
  startApp,
  stopAll,
  takesPointerAt,
  waitUntil,
  wheelOverBand,
} from './lib.mjs';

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

// The ring as it starts: 400 across, centred at (400, 300) of the primary
// monitor, its band 40 wide; the page's first layout, before the ring is
// placed, had it at the window's top-left corner, centred at (200, 200).
const RING = { x: 400, y: 300 };
const GHOST = { x: 200, y: 200 };
const RAYS = [30, 60, 120, 150, 210, 240, 300, 330]; // clear of the label, sliders and buttons
const around = (c, r, degrees) => ({
  x: Math.round(c.x + r * Math.cos((degrees * Math.PI) / 180)),
  y: Math.round(c.y - r * Math.sin((degrees * Math.PI) / 180)),
});
// Where the first layout's band lay and the ring's glow and band do not.
const GHOST_BAND = [around(GHOST, 180, 90), around(GHOST, 180, 135), around(GHOST, 180, 180)];
const WHITE = [255, 255, 255];
const WARM = [255, 240, 105]; // the band at temperature 100
const EVIDENCE = '/tmp/glowhalo-frames-e2e';

describe('one ring, and only one, under WebKit\'s switches', { skip: missing() }, () => {
  after(stopAll);

  for (const variable of ['WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER']) {
    test(`${variable}=1: the ring alone, and a colour or size changed there and back shows the same picture`, async () => {
      await requireCompositor();
      const [primary] = await monitors();
      const root = (p) => ({ x: primary.x + p.x, y: primary.y + p.y });
      const at = (shot, p) => shot.pixel(root(p).x, root(p).y);
      const park = root({ x: primary.width - 40, y: primary.height - 40 });
      await movePointer(park.x, park.y);
      const app = startApp({ env: { [variable]: '1' } });
      let problems = [];
      // Screenshots until `check` finds nothing wrong; past the deadline the
      // screen is saved and the last problems fail the test.
      const waitForScreen = async (what, check) => {
        try {
          return await waitUntil(async () => {
            const shot = await screenshot();
            problems = check(shot);
            return problems.length === 0 && shot;
          }, { what, timeout: 15_000 });
        } catch (error) {
          mkdirSync(EVIDENCE, { recursive: true });
          const file = await saveScreenshot(`${EVIDENCE}/${variable}-${what.replace(/[^a-z0-9]+/gi, '-')}.png`);
          throw new Error(`${error.message}\n  ${problems.join('\n  ')}\n  screenshot: ${file}\n  GlowHalo said: ${app.stderr}`);
        }
      };
      const bandIs = (colour) => (shot) => RAYS.map((d) => around(RING, 180, d))
        .filter((p) => !nearColour(at(shot, p), colour, 10))
        .map((p) => `the band at (${p.x}, ${p.y}) shows ${at(shot, p)}, not ${colour}`);
      const noGhost = (shot) => GHOST_BAND.filter((p) => Math.max(...at(shot, p)) > 60)
        .map((p) => `a second ring's band at (${p.x}, ${p.y}): ${at(shot, p)}`);
      // What differs from the picture `was`, counted over the whole screen
      // but for the temperature slider (pressed near its bottom end, its
      // thumb may stand a pixel off the first picture's).
      const slider = { left: RING.x + 160, right: RING.x + 200, top: RING.y - 60, bottom: RING.y + 60 };
      const sameAs = (was) => (shot) => {
        let differ = 0;
        let example = '';
        for (let y = 0; y < shot.height; y++) {
          for (let x = 0; x < shot.width; x++) {
            const p = { x: x - primary.x, y: y - primary.y };
            if (p.x >= slider.left && p.x <= slider.right && p.y >= slider.top && p.y <= slider.bottom) continue;
            if (nearColour(shot.pixel(x, y), was.pixel(x, y), 12)) continue;
            if (!differ++) example = `, e.g. (${x}, ${y}) is ${shot.pixel(x, y)}, was ${was.pixel(x, y)}`;
          }
        }
        // A few edge pixels may be antialiased another way (the colour
        // comes back to within a step of white); old frames left over
        // differ in thousands.
        return differ > 10 ? [`${differ} pixels differ from the first picture${example}`] : [];
      };
      try {
        const win = await app.findWindow();
        const first = await waitForScreen('the ring alone', (shot) => [...bandIs(WHITE)(shot), ...noGhost(shot)]);
        assert.match(app.stderr, new RegExp(`GlowHalo: ${variable}=1 `));
        // Bigger and back.
        await activate(win);
        await pressKey('plus');
        await waitForScreen('the ring 420 across', (shot) => {
          const band = around(RING, 200, 45); // inside the bigger ring's band, outside the first one's
          return Math.min(...at(shot, band)) < 235 ? [`no band at (${band.x}, ${band.y}): ${at(shot, band)}`] : [];
        });
        await pressKey('minus');
        await waitForScreen('the ring 400 across again', sameAs(first));
        // Warm and back: the temperature slider at 3 o'clock, pressed near
        // its top end (100), then near its bottom end (0).
        for (const [dy, colour] of [[-22, WARM], [22, WHITE]]) {
          const press = root({ x: RING.x + 180, y: RING.y + dy });
          await movePointer(press.x, press.y);
          await waitUntil(() => takesPointerAt(win, press), { what: 'the temperature slider to take the pointer' });
          await click(1);
          await movePointer(park.x, park.y);
          await waitForScreen(`the band ${colour}`, bandIs(colour));
        }
        await waitForScreen('the first picture after the colour went there and back', sameAs(first));
      } finally {
        await app.stop();
        removeHome(app.home);
      }
    });
  }
});
