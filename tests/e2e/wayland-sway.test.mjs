// The application as a native Wayland client on a compositor with
// wlr-layer-shell: headless sway 1.7, 1280 x 800, run by
// scripts/with-sway.sh --nested (sway inside sway, so that the output can
// be unplugged). Beneath the overlay lies a plain Wayland window of one
// colour that reports what it receives. The tests run in order and share
// one start of the application, then a second one with the same storage.
//
// With nothing saved the ring is centred in the output, (640, 400), 400
// across with a 40 px band (radii 160 to 200); the pointer is taken from
// 130 to 230 from the centre (the glow's margin) and over the controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { describeExit, glowhaloCommand, removeHome, run, sessionBus, startApp, stopAll, waitUntil } from './lib.mjs';
import {
  BENEATH,
  findRing,
  grimShot,
  gtkRecorder,
  missingCompositor,
  onRing,
  pressReachesBeneath as pressThrough,
  SENTINEL,
  saveGrim,
  typeOnSway,
  virtualPointer,
  waitForRing,
} from './wayland-lib.mjs';

const near = (pixel, colour, tolerance) => pixel.every((c, i) => Math.abs(c - colour[i]) <= tolerance);

async function swaymsg(...args) {
  const result = await run('swaymsg', ['-r', ...args]);
  if (result.code !== 0) throw new Error(`swaymsg ${args.join(' ')} failed: ${result.stderr || result.stdout}`);
  return JSON.parse(result.stdout);
}

describe('GlowHalo on sway (wlr-layer-shell)', { skip: missingCompositor('sway') }, () => {
  let pointer; // sway's virtual pointer, for the whole suite
  let beneath; // the Wayland window under the overlay
  let app; // the first start
  let again; // the second start, same storage
  let bus; // a session bus of the suite's own, for the command line

  const pressReachesBeneath = (point) =>
    pressThrough({ click: (p) => pointer.click(p.x, p.y), beneath, point });

  // What the window beneath received since `mark()`.
  let marked = 0;
  const mark = () => {
    beneath.skipPast();
    marked = beneath.events.length;
  };
  const since = () => beneath.events.slice(marked);
  const keysSince = () => since().filter((e) => e.event === 'key' && e.state === 'press').map((e) => e.key);

  before(async () => {
    pointer = await virtualPointer();
    await pointer.move(SENTINEL.x, SENTINEL.y);
    beneath = await gtkRecorder({ width: 1280, height: 800 });
    bus = await sessionBus();
    app = startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  });

  after(async () => {
    await pointer?.stop();
    await stopAll();
    bus?.stop();
    removeHome(app?.home);
  });

  test('it runs as a layer surface over the whole output, says so, and draws the ring over the window beneath', async () => {
    await waitUntil(() => /native Wayland with layer-shell/.test(app.stderr) || (app.exit && describeExit(app)), {
      what: 'the line naming the back end',
    });
    assert.match(app.stderr, /GlowHalo: native Wayland with layer-shell: the Wayland compositor at '[^']+' offers layer-shell/);
    await waitForRing(grimShot, { x: 640, y: 400 }, 200, 'the ring in the middle of the output');
    const shot = await grimShot();
    for (const [x, y, what] of [[640, 400, 'the hole'], [60, 760, 'a corner of the output']]) {
      assert.ok(near(shot.pixel(x, y), BENEATH, 6), `${what} shows ${shot.pixel(x, y)}, not the window beneath`);
    }
    // A layer surface is no window: sway's tree holds the recorder alone.
    const tree = JSON.stringify(await swaymsg('-t', 'get_tree'));
    assert.doesNotMatch(tree, /glowhalo|GlowHalo/, 'the overlay became a window in sway\'s tree');
    assert.equal(app.exit, null, describeExit(app));
  });

  test('keys typed before any press on the ring go to the window beneath', async () => {
    beneath.skipPast();
    await typeOnSway({ text: '+' });
    await beneath.next((e) => e.event === 'key' && e.key === 'plus' && e.state === 'press', { what: 'the window beneath to get "+"' });
    const ring = await waitForRing(grimShot, { x: 640, y: 400 }, 200, 'the ring, unchanged');
    assert.ok(Math.abs(ring.outer - 200) <= 3);
  });

  test('a press passes through the hole and beyond the glow, and not through the band or its glow', async (t) => {
    const centre = { x: 640, y: 400 };
    const cases = [
      { name: 'the centre of the hole', point: centre, passes: true },
      { name: 'the hole, 120 from the centre', point: onRing(centre, 120, 135), passes: true },
      { name: 'beyond the glow, 240 from the centre', point: onRing(centre, 240, 315), passes: true },
      { name: 'far off the ring', point: { x: 80, y: 740 }, passes: true },
      { name: 'the band, up-right', point: onRing(centre, 180, 45), passes: false },
      { name: 'the band, down-left', point: onRing(centre, 180, 225), passes: false },
      { name: 'the glow just outside the band', point: onRing(centre, 222, 300), passes: false },
      { name: 'the glow just inside the band', point: onRing(centre, 138, 160), passes: false },
    ];
    for (const { name, point, passes } of cases) {
      await t.test(`${name} (${point.x}, ${point.y})`, async () => {
        assert.equal(await pressReachesBeneath(point), passes, passes ? 'the overlay took the press' : 'the press went through the ring');
      });
    }
  });

  test('after a press on the ring the keys act on it, and go back to the window beneath once the pointer leaves', async () => {
    mark();
    const band = onRing({ x: 640, y: 400 }, 180, 45);
    await pointer.click(band.x, band.y);
    await typeOnSway({ text: '+' });
    await waitForRing(grimShot, { x: 640, y: 400 }, 210, 'the ring, grown by "+"');
    await typeOnSway({ keys: ['Left', 'Left', 'Up'] });
    await waitForRing(grimShot, { x: 620, y: 390 }, 210, 'the ring, nudged by the arrows');
    assert.deepEqual(keysSince(), [], 'keys meant for the ring reached the window beneath');
    // Into the hole: the pointer leaves the overlay, which gives the keys back.
    await pointer.move(620, 390);
    await typeOnSway({ text: 'a' });
    await beneath.next((e) => e.event === 'key' && e.key === 'a' && e.state === 'press', { what: 'the window beneath to get "a" again' });
    assert.deepEqual(keysSince(), ['a']);
    await waitForRing(grimShot, { x: 620, y: 390 }, 210, 'the ring, untouched by "a"');
  });

  test('dragging the band moves the ring; the wheel over it resizes it, and the window beneath sees neither', async () => {
    mark();
    const from = onRing({ x: 620, y: 390 }, 200, 45);
    const to = { x: from.x - 200, y: from.y + 100 };
    await pointer.drag(from, to, 10);
    await waitForRing(grimShot, { x: 420, y: 490 }, 210, 'the ring, dragged');
    await pointer.wheel(to.x, to.y, -2);
    await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring, grown by two wheel steps');
    const seen = since().filter((e) => ['press', 'release', 'scroll'].includes(e.event));
    assert.deepEqual(seen, [], 'the window beneath got the drag or the wheel');
  });

  test('hidden with glowhalo --hide, the overlay shows nothing and lets every press through; --show brings the ring back where it was', async () => {
    const band = onRing({ x: 420, y: 490 }, 207, 135);
    const hide = await glowhaloCommand(['--hide'], bus.address);
    assert.equal(hide.code, 0, `--hide: ${hide.stderr}`);
    await waitUntil(async () => !findRing(await grimShot(), { x: 420, y: 490 }), { what: 'the ring to be gone from the screen' });
    assert.equal(await pressReachesBeneath(band), true, 'the hidden overlay took a press on the band');
    mark();
    await typeOnSway({ text: '+' });
    await beneath.next((e) => e.event === 'key' && e.key === 'plus' && e.state === 'press', { what: 'the window beneath to get "+"' });
    const show = await glowhaloCommand(['--show'], bus.address);
    assert.equal(show.code, 0, `--show: ${show.stderr}`);
    await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring back in place, its size untouched');
    await waitUntil(async () => !(await pressReachesBeneath(band)), { what: 'the band to take presses again', timeout: 5000 });
    assert.equal(app.exit, null, describeExit(app));
  });

  test('Escape after a press on the ring quits with status 0, and the next start restores the ring', async () => {
    const band = onRing({ x: 420, y: 490 }, 207, 45);
    await pointer.click(band.x, band.y);
    await typeOnSway({ keys: ['Escape'] });
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));

    await pointer.move(SENTINEL.x, SENTINEL.y);
    again = startApp({ home: app.home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the restored ring');
    assert.match(again.stderr, /native Wayland with layer-shell/);
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'the restored overlay took a press in the hole');
    assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the restored band went through');
  });

  test('unplugging another output leaves the overlay where it is, its surface and input region untouched', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
    const active = async () => (await swaymsg('-t', 'get_outputs')).filter((o) => o.active);
    const parent = { ...process.env, SWAYSOCK: process.env.GLOWHALO_SWAY_PARENT };
    // The second output's window floats in the outer sway: the first keeps its size.
    const floating = await run('swaymsg', ['for_window [app_id="wlroots"] floating enable'], { env: parent });
    assert.equal(floating.code, 0, floating.stderr);
    await swaymsg('create_output');
    await waitUntil(async () => (await active()).length === 2, { what: 'a second output' });
    const second = (await active()).find((o) => o.name !== 'WL-1');
    // Beside the first (sway 1.10 puts a new output over it, at 0,0, where
    // a surface is on both).
    await swaymsg('output', second.name, 'pos', '1280', '0');
    await waitUntil(async () => (await active()).find((o) => o.name === second.name)?.rect.x === 1280, { what: 'the second output beside the first' });
    const unplug = await run('swaymsg', [`[title="wlroots - ${second.name}"]`, 'kill'], { env: parent });
    assert.equal(unplug.code, 0, unplug.stderr);
    await waitUntil(async () => (await active()).length === 1, { what: 'the second output to be gone' });
    // The removal reached the overlay (GDK drops the output) before these presses.
    assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the band went through');
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'a press in the hole was taken');
    assert.doesNotMatch(again.stderr, /output went away/, 'the overlay was put back although its own output stayed');
    await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring where it was');
    assert.equal(again.exit, null, describeExit(again));
  });

  test('unplugging the output and plugging one in brings the overlay back, with its input region', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
    const active = async () => (await swaymsg('-t', 'get_outputs')).filter((o) => o.active);
    assert.equal((await active()).length, 1);
    // The nested sway's output is a window of the outer one: closing it
    // unplugs the output.
    const parent = { ...process.env, SWAYSOCK: process.env.GLOWHALO_SWAY_PARENT };
    const unplug = await run('swaymsg', ['[app_id="wlroots"]', 'kill'], { env: parent });
    assert.equal(unplug.code, 0, unplug.stderr);
    await waitUntil(async () => (await active()).length === 0, { what: 'the output to be gone' });
    await swaymsg('create_output');
    await waitUntil(async () => (await active()).length === 1, { what: 'a new output' });
    await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring on the new output').catch((error) => {
      error.message += `; screenshot: ${saveGrim('/tmp/glowhalo-sway-replug.png')}`;
      throw error;
    });
    assert.equal(again.exit, null, describeExit(again));
    assert.match(again.stderr, /GlowHalo: the overlay's output went away; shown again on an output that is there/);
    await waitUntil(() => beneath.events.some((e) => e.event === 'size'), { what: 'the window beneath to be laid out again', timeout: 5000 }).catch(() => {});
    assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'the new surface took a press in the hole (no input region)');
    assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the band went through');
    await again.stop();
    assert.deepEqual(again.exit, { code: 0, signal: null }, describeExit(again));
  });
});
