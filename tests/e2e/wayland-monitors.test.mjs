// The ring moved between the outputs of headless sway (run under
// scripts/with-sway.sh, not --nested: there the outputs share the outer
// one's space and move about): a second output is plugged in to the right
// of the first, larger than it and then smaller, and each time the layer
// surface follows M, a drag across the shared edge and a restart. An output going away while the ring is on it is
// tests/e2e/wayland-sway.test.mjs's (the overlay comes back on the one that
// is there).
//
// The ring starts centred on the first output, 400 across.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { describeExit, removeHome, run, startApp, stopAll, waitUntil } from './lib.mjs';
import { findRing, grimShot, missingCompositor, onRing, saveGrim, typeOnSway, virtualPointer } from './wayland-lib.mjs';

async function swaymsg(...args) {
  const result = await run('swaymsg', ['-r', ...args]);
  if (result.code !== 0) throw new Error(`swaymsg ${args.join(' ')} failed: ${result.stderr || result.stdout}`);
  return JSON.parse(result.stdout);
}

const activeOutputs = async () => (await swaymsg('-t', 'get_outputs')).filter((o) => o.active).map((o) => ({ name: o.name, ...o.rect }));

// Waits until the screenshot shows the ring on output `output`, centred
// within 3 px of `centre` (output coordinates), 200 across its outer edge.
async function expectRingOn(output, centre, what) {
  const at = { x: output.x + centre.x, y: output.y + centre.y };
  let seen = null;
  try {
    await waitUntil(async () => {
      seen = findRing(await grimShot(), at);
      return seen && Math.abs(seen.x - at.x) <= 3 && Math.abs(seen.y - at.y) <= 3 && Math.abs(seen.outer - 200) <= 3;
    }, { what: `the ring at (${at.x}, ${at.y}) on ${output.name} (${what})`, timeout: 20_000 });
  } catch (error) {
    error.message += `; seen: ${JSON.stringify(seen)}; screenshot: ${saveGrim('/tmp/glowhalo-sway-monitors.png')}`;
    throw error;
  }
}

// Where M puts the ring's centre p on output `from` on output `to`: at the
// same place relative to the output's size, pulled in so that the ring (400
// across) is whole on it.
function placedOn(from, to, p) {
  const fit = (v, length) => Math.min(length - 200, Math.max(200, v));
  return { x: fit(Math.round((p.x / from.width) * to.width), to.width), y: fit(Math.round((p.y / from.height) * to.height), to.height) };
}

// The second output's mode, right of the first (1280 x 800): larger, as
// sway makes a new output, and smaller.
const secondModes = ['1920x1080', '1024x768'];

for (const mode of secondModes) describe(`GlowHalo moved between the outputs of sway, the second ${mode}`, { skip: missingCompositor('sway') }, () => {
  let pointer;
  let app;
  let first;
  let second;
  let back; // where M put the ring back on the first output after the drag
  const start = () => ({ x: Math.round(first.width / 2), y: Math.round(first.height / 2) });

  // Presses on the ring's band (which gives the overlay the keys), then
  // types `key`.
  async function press(key, output, centre) {
    const band = onRing({ x: output.x + centre.x, y: output.y + centre.y }, 180, 45);
    await pointer.click(band.x, band.y);
    await typeOnSway({ text: key });
  }

  before(async () => {
    if ((await activeOutputs()).length < 2) await swaymsg('create_output');
    await waitUntil(async () => (await activeOutputs()).length === 2, { what: 'a second output' });
    [first, second] = (await activeOutputs()).sort((a, b) => a.x - b.x);
    await swaymsg('output', second.name, 'mode', mode, 'position', String(first.x + first.width), String(first.y));
    await waitUntil(async () => {
      [first, second] = (await activeOutputs()).sort((a, b) => a.x - b.x);
      return `${second.width}x${second.height}` === mode;
    }, { what: `${second.name} at ${mode}` });
    // Made while no GTK client runs (see scripts/with-sway.sh).
    pointer = await virtualPointer();
    await pointer.send(`extent ${second.x + second.width} ${Math.max(first.height, second.height)}`);
    await pointer.move(first.x + first.width - 50, first.y + 40);
    app = startApp();
  });

  after(async () => {
    await stopAll(); // the pointer too
    removeHome(app?.home);
  });

  test('it starts on the first output', async () => {
    await expectRingOn(first, start(), 'a plain start');
  });

  test('M puts the layer surface on the next output, the ring at the same place relative to its size, and back', async () => {
    await press('m', first, start());
    const there = placedOn(first, second, start());
    await expectRingOn(second, there, 'after M');
    await press('m', second, there);
    await expectRingOn(first, start(), 'after a second M');
  });

  test('dragged across the shared edge, the layer surface goes to the next output with the ring under the pointer', async () => {
    // Taken on its band up-right of the centre, 127 right of and 127 above
    // it, and dragged right in steps of some 30 px. sway ends the drag
    // when the surface moves (the pressed button keeps the pointer from
    // entering the new one): the ring stays under the pointer as it was at
    // a step past the edge (moves may come together, so not always the
    // first).
    const centre = { x: first.x + start().x, y: first.y + start().y };
    const grab = onRing(centre, 180, 45);
    const end = { x: second.x + 700, y: grab.y };
    const steps = 40;
    await pointer.drag(grab, end, steps);
    let crossed = grab.x;
    for (let i = 1; crossed < second.x; i++) crossed = grab.x + Math.floor(((end.x - grab.x) * i) / steps);
    const offset = grab.x - centre.x;
    // The ring's centre from its band's outer edge along the row 90 above
    // it, on the second output.
    const row = centre.y - 90;
    const white = (p) => p.every((c) => c >= 235);
    let ringX = null;
    try {
      await waitUntil(async () => {
        const shot = await grimShot();
        const before = onRing(centre, 180, 150);
        if (white(shot.pixel(before.x, before.y))) return false;
        let edge = null;
        for (let x = second.x; x < second.x + 400; x++) if (white(shot.pixel(x, row))) edge = x;
        ringX = edge === null ? null : Math.round(edge - Math.sqrt(200 ** 2 - 90 ** 2));
        return ringX !== null;
      }, { what: `the ring's band at the left of ${second.name} and none at its old place`, timeout: 20_000 });
    } catch (error) {
      error.message += `; ${saveGrim('/tmp/glowhalo-sway-drag.png')}`;
      throw error;
    }
    // Where the pointer was at some step past the edge.
    assert.ok(ringX >= crossed - offset - 4 && ringX <= end.x - offset + 4,
      `the ring's centre ${ringX} is not under a pointer between ${crossed} and ${end.x}`);
    // M from there: the ring's place relative to the output, pulled in whole.
    await press('m', second, { x: ringX - second.x, y: centre.y - second.y });
    back = placedOn(second, first, { x: ringX - second.x, y: centre.y - second.y });
    await expectRingOn(first, back, 'sent back with M from the edge');
  });

  test('the next start puts it on the output it was moved to', async () => {
    await press('m', first, back);
    const there = placedOn(first, second, back);
    await expectRingOn(second, there, 'sent on with M');
    await typeOnSway({ keys: ['Escape'] });
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    await pointer.move(first.x + first.width - 50, first.y + 40);
    app = startApp({ home: app.home });
    await expectRingOn(second, there, 'restarted');
  });
});
