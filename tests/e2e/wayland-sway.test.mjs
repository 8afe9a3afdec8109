// The application as a native Wayland client on a compositor with
// wlr-layer-shell: headless sway (1.7, 1.10), 1280 x 800, run by
// scripts/with-sway.sh --nested (sway inside sway, so that the output can
// be unplugged). The cases shared with KWin are in layer-shell-suite.mjs;
// here the pointer is sway's virtual pointer, keys go through wtype, the
// screen is read with grim, and three checks are sway's own: the overlay is
// no window in sway's tree, it stays as it is when another output is
// unplugged, and it comes back when its own output is replaced. Last, one
// ring and only one with WebKit's switches that turn its compositing off.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeExit, glowhaloCommand, removeHome, run, startApp, stopAll, waitUntil } from './lib.mjs';
import { layerShellSuite } from './layer-shell-suite.mjs';
import { findRing, grimShot, missingCompositor, onRing, saveGrim, typeOnSway, virtualPointer, waitForRing } from './wayland-lib.mjs';

async function swaymsg(...args) {
  const result = await run('swaymsg', ['-r', ...args]);
  if (result.code !== 0) throw new Error(`swaymsg ${args.join(' ')} failed: ${result.stderr || result.stdout}`);
  return JSON.parse(result.stdout);
}

// The outputs in use.
const active = async () => (await swaymsg('-t', 'get_outputs')).filter((o) => o.active);
// The outer sway (with --nested), whose windows are the nested sway's outputs.
const parent = { ...process.env, SWAYSOCK: process.env.GLOWHALO_SWAY_PARENT };

layerShellSuite({
  title: 'GlowHalo on sway (wlr-layer-shell)',
  skip: missingCompositor('sway'),
  pointerTool: virtualPointer,
  type: ({ text, keys }) => typeOnSway({ text, keys }),
  shoot: grimShot,
  onStarted: async () => {
    // A layer surface is no window: sway's tree holds the recorder alone.
    const tree = JSON.stringify(await swaymsg('-t', 'get_tree'));
    assert.doesNotMatch(tree, /glowhalo|GlowHalo/, 'the overlay became a window in sway\'s tree');
  },
  more: (ctx) => {
    test('unplugging another output leaves the overlay where it is, its surface and input region untouched', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
      const { again, pressReachesBeneath } = ctx;
      // The second output's window floats in the outer sway: the first keeps its size.
      const floating = await run('swaymsg', ['for_window [app_id="wlroots"] floating enable'], { env: parent });
      assert.equal(floating.code, 0, floating.stderr);
      await swaymsg('create_output');
      await waitUntil(async () => (await active()).length === 2, { what: 'a second output' });
      // At once, as right after the removal below: the surface stays, and
      // so does its input region.
      assert.equal(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), false, 'a press on the band went through as an output was plugged in');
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

    test('the ring sent with M to another output comes back on the one that is there when that output is unplugged', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
      const { again, pressReachesBeneath } = ctx;
      await swaymsg('create_output');
      await waitUntil(async () => (await active()).length === 2, { what: 'a second output' });
      const second = (await active()).find((o) => o.name !== 'WL-1');
      await swaymsg('output', second.name, 'pos', '1280', '0');
      await waitUntil(async () => (await active()).find((o) => o.name === second.name)?.rect.x === 1280, { what: 'the second output beside the first' });
      // The pointer's moves now span both outputs (the layout), then the first again.
      await ctx.pointer.send('extent 2560 800');
      const band = onRing({ x: 420, y: 490 }, 207, 45);
      await ctx.pointer.click(band.x, band.y);
      await typeOnSway({ text: 'm' });
      // Gone from the first output: a press on its band there reaches the
      // window beneath. (No screenshot while both outputs are there: grim
      // fails on the second one under sway 1.10.)
      await waitUntil(async () => await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135)), { what: `the ring to leave WL-1 for ${second.name}`, timeout: 10_000 });
      const unplug = await run('swaymsg', [`[title="wlroots - ${second.name}"]`, 'kill'], { env: parent });
      assert.equal(unplug.code, 0, unplug.stderr);
      await waitUntil(async () => (await active()).length === 1, { what: `${second.name} to be gone` });
      await ctx.pointer.send('extent 1280 800');
      await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring back on the output that is there');
      assert.match(again.stderr, new RegExp(`GlowHalo: the monitor ${second.name} went away; the ring is on the primary monitor now`));
      assert.doesNotMatch(again.stderr, /output went away/, 'a second message for the same output');
      await waitUntil(async () => !(await pressReachesBeneath(onRing({ x: 420, y: 490 }, 207, 135))), { what: 'the band to take presses again', timeout: 5000 });
      assert.equal(await pressReachesBeneath({ x: 420, y: 490 }), true, 'a press in the hole was taken');
      assert.equal(again.exit, null, describeExit(again));
    });

    test('hidden while its output is away, the overlay stays hidden when an output is plugged in; --show brings it there', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
      const { again, bus, pressReachesBeneath } = ctx;
      const shownAgain = () => again.stderr.split('shown again on an output that is there').length - 1;
      const before = shownAgain();
      const seen = ctx.beneath.events.length;
      const unplug = await run('swaymsg', ['[app_id="wlroots"]', 'kill'], { env: parent });
      assert.equal(unplug.code, 0, unplug.stderr);
      await waitUntil(async () => (await active()).length === 0, { what: 'the output to be gone' });
      const hide = await glowhaloCommand(['--hide'], bus.address);
      assert.equal(hide.code, 0, `--hide: ${hide.stderr}`);
      await swaymsg('create_output');
      await waitUntil(async () => (await active()).length === 1, { what: 'a new output' });
      await waitUntil(() => ctx.beneath.events.slice(seen).some((e) => e.event === 'size'), { what: 'the window beneath to be laid out again', timeout: 5000 }).catch(() => {});
      const band = onRing({ x: 420, y: 490 }, 207, 135);
      assert.equal(await pressReachesBeneath(band), true, 'the hidden overlay came back and took a press on the band');
      assert.ok(!findRing(await grimShot(), { x: 420, y: 490 }), 'the hidden ring is on screen');
      assert.equal(shownAgain(), before, 'the hidden overlay was shown again');
      const show = await glowhaloCommand(['--show'], bus.address);
      assert.equal(show.code, 0, `--show: ${show.stderr}`);
      await waitForRing(grimShot, { x: 420, y: 490 }, 230, 'the ring shown on the new output');
      await waitUntil(async () => !(await pressReachesBeneath(band)), { what: 'the band to take presses again', timeout: 5000 });
      assert.equal(again.exit, null, describeExit(again));
    });

    test('unplugging the output and plugging one in brings the overlay back, with its input region', { skip: !process.env.GLOWHALO_SWAY_PARENT && 'needs scripts/with-sway.sh --nested' }, async () => {
      const { again, beneath, pressReachesBeneath } = ctx;
      assert.equal((await active()).length, 1);
      // The nested sway's output is a window of the outer one: closing it
      // unplugs the output.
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
  },
});

// The page's first layout, before the ring is placed, had it at the
// surface's top-left corner, centred at (200, 200); once placed it is at
// the output's centre. With compositing off, WebKitGTK kept the first one
// on the screen beside it.
for (const variable of ['WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER']) {
  test(`${variable}=1 on sway: the ring at the output's centre, and no second one at the first layout's place`, { skip: missingCompositor('sway') }, async () => {
    const app = startApp({ env: { [variable]: '1' } });
    try {
      const [output] = await active();
      const centre = { x: output.rect.x + output.rect.width / 2, y: output.rect.y + output.rect.height / 2 };
      await waitForRing(grimShot, centre, 200, `the ring with ${variable}=1`);
      const ghost = [onRing({ x: 200, y: 200 }, 180, 90), onRing({ x: 200, y: 200 }, 180, 135), onRing({ x: 200, y: 200 }, 180, 180)]
        .map((p) => ({ x: output.rect.x + p.x, y: output.rect.y + p.y }));
      let lit = [];
      try {
        await waitUntil(async () => {
          const shot = await grimShot();
          lit = ghost.filter((p) => Math.max(...shot.pixel(p.x, p.y)) > 60).map((p) => `(${p.x}, ${p.y}): ${shot.pixel(p.x, p.y)}`);
          return lit.length === 0;
        }, { what: 'no band at the first layout\'s place', timeout: 10_000 });
      } catch (error) {
        error.message += `; lit there: ${lit.join(', ')}; screenshot: ${saveGrim(`/tmp/glowhalo-sway-${variable}.png`)}`;
        throw error;
      }
      assert.match(app.stderr, new RegExp(`GlowHalo: ${variable}=1 `));
    } finally {
      await stopAll();
      removeHome(app.home);
    }
  });
}
