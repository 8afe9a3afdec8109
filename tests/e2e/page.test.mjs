// The overlay page as the user sees and handles it, on the real binary: what
// the screen shows (ring, label, sliders, buttons, the hidden help card, the
// window beneath seen through the hole and around the ring), then dragging,
// the wheel, the keys, the two sliders and the help card, each judged from
// screenshots; the ring moved down until its buttons are below the screen's
// edge and the focus taken to them with Tab, the view unscrolled; then Escape, a second start on the same home that must show
// the ring exactly as it was left, the pointer resting on and off the ring,
// and the quit button. The tests run in order and share the two processes.
// A wait for the screen that runs out saves what the screen showed under
// /tmp/glowhalo-page-e2e/ and names the file in the failure.
//
// A click_recorder window of one known colour lies beneath the overlay, so
// whatever the page leaves transparent shows that colour. It stops short of
// the screen's edges: metacity takes an undecorated window of the monitor's
// full size for a full-screen one and stacks it above the overlay.
//
// All places are page coordinates (from the primary monitor's top-left).
// The ring is measured along rays clear of the controls: the label sits at
// 12 o'clock, the sliders at 9 and 3, the buttons at 6.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  activate,
  click,
  clickRecorder,
  describeExit,
  drag,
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
  takesPointerAt,
  stopAll,
  waitUntil,
  watchShape,
  windowInfo,
} from './lib.mjs';

const BENEATH = [0x3c, 0x8c, 0xc8];
const WHITE = [255, 255, 255];
const EVIDENCE = '/tmp/glowhalo-page-e2e';
const RAYS = [30, 60, 120, 150, 210, 240, 300, 330]; // degrees, counter-clockwise from 3 o'clock
const FAR = { x: 1000, y: 650 }; // well outside every ring these tests make
const PARK = { x: 1150, y: 720 }; // where the pointer rests when it must not touch the page

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bandWidth = (size) => Math.min(100, Math.max(10, size * 0.1));
const dimmed = (colour, fraction) => colour.map((c) => Math.round(c * (1 - fraction)));
const brightest = (pixel) => Math.max(...pixel);

// Where the parts of a ring { x, y, size } stand, by the page's layout.
function layout({ x, y, size }) {
  const t = bandWidth(size);
  const middle = size / 2 - t / 2; // from the centre to the middle of the band
  return {
    inner: size / 2 - t,
    outer: size / 2,
    label: { x, y: y - middle },
    sliders: { dim: { x: x - middle, y }, temp: { x: x + middle, y } },
    buttons: { help: { x: x - 22, y: y + middle }, quit: { x: x + 22, y: y + middle } },
    helpCard: { x, y: y + size / 2 - t - 60 },
    onBand: (degrees) => ({
      x: Math.round(x + middle * Math.cos((degrees * Math.PI) / 180)),
      y: Math.round(y - middle * Math.sin((degrees * Math.PI) / 180)),
    }),
  };
}

describe('the page on screen, under the pointer and the keys', { skip: missing() }, () => {
  let primary;
  let app; // the first start
  let again; // the second start, on the same home
  let win;
  let shape;
  let beneath;
  // The ring as the tests have left it, in page coordinates.
  const ring = { x: 400, y: 300, size: 400 };
  let colour = WHITE; // of the band
  let dim = 0; // the fraction by which what lies beneath is darkened
  let lastScene; // the screenshot before the first process ends

  const root = (p) => ({ x: primary.x + Math.round(p.x), y: primary.y + Math.round(p.y) });
  const pixel = (shot, p) => {
    const { x, y } = root(p);
    return shot.pixel(x, y);
  };
  const moveTo = (p) => {
    const { x, y } = root(p);
    return movePointer(x, y);
  };
  const takes = async (p, yes, what) => {
    await moveTo(p);
    await waitUntil(async () => (await takesPointerAt(win, root(p))) === yes, { what, timeout: 5000 });
  };
  const parkPointer = () => takes(PARK, false, 'the pointer parked off the ring to pass through');
  const pointAt = (p, what) => takes(p, true, `the window to take the pointer ${what}`);

  /**
   * Along each ray from the ring's expected centre, where the first run of
   * band-coloured pixels starts and ends: a ring of the expected size at the
   * expected place gives its inner and outer radius on every ray.
   */
  function bandRuns(shot, { x, y, size }, band, rays = RAYS) {
    return rays.map((degrees) => {
      const [cos, sin] = [Math.cos((degrees * Math.PI) / 180), -Math.sin((degrees * Math.PI) / 180)];
      let inner = null;
      let outer = null;
      for (let r = 0; r <= size / 2 + 60; r++) {
        const p = root({ x: x + r * cos, y: y + r * sin });
        if (p.x < 0 || p.y < 0 || p.x >= shot.width || p.y >= shot.height) break;
        const isBand = nearColour(shot.pixel(p.x, p.y), band, 8);
        if (isBand && inner === null) inner = r;
        if (isBand) outer = r;
        else if (inner !== null) break;
      }
      return { degrees, inner, outer };
    });
  }

  function ringProblems(shot, r = ring, band = colour, rays = RAYS) {
    const { inner, outer } = layout(r);
    return bandRuns(shot, r, band, rays)
      .filter((run) => run.inner === null || Math.abs(run.inner - inner) > 2 || Math.abs(run.outer - outer) > 2)
      .map((run) => `at ${run.degrees}° the band runs ${run.inner}..${run.outer} from (${r.x}, ${r.y}), not ${inner}..${outer}`);
  }

  // The label, the sliders, the buttons and the hidden help card at their
  // places around the ring, and what lies beneath in the hole and far off.
  function sceneProblems(shot, r = ring, below = dimmed(BENEATH, dim)) {
    const problems = [];
    const at = layout(r);

    let dark = 0;
    for (let dy = -7; dy <= 7; dy++) {
      for (let dx = -35; dx <= 35; dx++) if (brightest(pixel(shot, { x: at.label.x + dx, y: at.label.y + dy })) < 160) dark++;
    }
    if (dark < 40) problems.push(`only ${dark} dark pixels of the label around (${at.label.x}, ${at.label.y})`);

    for (const [name, s] of Object.entries(at.sliders)) {
      // The dark extent of the track (with its thumb) between the two icons.
      let [left, right, top, bottom] = [Infinity, -Infinity, Infinity, -Infinity];
      for (let dy = -28; dy <= 28; dy++) {
        for (let dx = -12; dx <= 12; dx++) {
          if (brightest(pixel(shot, { x: s.x + dx, y: s.y + dy })) >= 215) continue;
          [left, right, top, bottom] = [Math.min(left, dx), Math.max(right, dx), Math.min(top, dy), Math.max(bottom, dy)];
        }
      }
      const [width, height] = [right - left + 1, bottom - top + 1];
      if (!(height >= 36 && width <= 16 && height > 2 * width && Math.abs(left + right) <= 6)) {
        problems.push(
          `the ${name} slider at (${s.x}, ${s.y}) is ${width} wide (${left}..${right}) and ${height} tall, ` +
            'not a tall narrow track centred there',
        );
      }
    }

    for (const [name, b] of Object.entries(at.buttons)) {
      const rim = [
        [0, -9],
        [0, 9],
        [-9, 0],
        [9, 0],
      ].map(([dx, dy]) => pixel(shot, { x: b.x + dx, y: b.y + dy }));
      if (!rim.every((p) => brightest(p) < 130)) {
        problems.push(`the ${name} button at (${b.x}, ${b.y}) is not a dark disc: ${JSON.stringify(rim)}`);
      }
    }
    const between = pixel(shot, { x: r.x, y: at.buttons.help.y });
    if (!nearColour(between, colour, 10)) problems.push(`between the buttons the band shows ${between}, not ${colour}`);

    for (const dx of [-30, 0, 30]) {
      const p = pixel(shot, { x: at.helpCard.x + dx, y: at.helpCard.y });
      if (p.some((c, i) => c < below[i] - 6)) {
        problems.push(`a dark card at (${at.helpCard.x + dx}, ${at.helpCard.y}): ${p}, beneath is ${below}`);
      }
    }

    const hole = pixel(shot, r);
    if (!nearColour(hole, below, 6)) problems.push(`the hole at (${r.x}, ${r.y}) shows ${hole}, not ${below}`);
    const far = pixel(shot, FAR);
    if (!nearColour(far, below, 3)) problems.push(`far from the ring (${FAR.x}, ${FAR.y}) shows ${far}, not ${below}`);
    return problems;
  }

  /**
   * Takes screenshots until `check(shot)` finds no problem and returns that
   * screenshot. Past the deadline it saves the screen under EVIDENCE and
   * fails with the last problems found.
   */
  async function waitForScreen(what, check, { timeout = 10_000 } = {}) {
    let problems = [];
    try {
      return await waitUntil(
        async () => {
          const shot = await screenshot();
          problems = check(shot);
          return problems.length === 0 && shot;
        },
        { what, timeout },
      );
    } catch (error) {
      mkdirSync(EVIDENCE, { recursive: true });
      const file = await saveScreenshot(path.join(EVIDENCE, `${what.replace(/[^a-z0-9]+/gi, '-').slice(0, 80)}.png`));
      throw new Error(`${error.message}\n  ${problems.join('\n  ')}\n  screenshot: ${file}`);
    }
  }

  before(async () => {
    await requireCompositor();
    [primary] = await monitors();
    const p = root({ x: 20, y: 20 });
    beneath = await clickRecorder('beneath the page', `${primary.width - 40}x${primary.height - 40}+${p.x}+${p.y}`,
      BENEATH.map((c) => c.toString(16).padStart(2, '0')).join(''));
    await movePointer(root(PARK).x, root(PARK).y);
    app = startApp();
    win = await app.findWindow();
  });

  after(async () => {
    await stopAll();
    removeHome(app?.home);
  });

  test('the window covers the screen; the white ring, 400 across at (400, 300), carries its label, sliders and buttons, the help card is hidden, and the hole and the rest show what lies beneath', async () => {
    const expected = { x: primary.x, y: primary.y, width: primary.width, height: primary.height };
    await waitUntil(
      async () => {
        const { x, y, width, height } = await windowInfo(win);
        return JSON.stringify({ x, y, width, height }) === JSON.stringify(expected);
      },
      { what: `the window to cover the screen ${JSON.stringify(expected)}`, timeout: 20_000 },
    );
    shape = await watchShape(win);
    await shape.waitInput(false, 'the page to declare its input region');
    await waitForScreen('the default ring and its controls', (shot) => [...ringProblems(shot), ...sceneProblems(shot)], { timeout: 20_000 });
  });

  test('a press and move on the band drags the ring and its controls; the old place shows what lies beneath', async () => {
    const from = layout(ring).onBand(45);
    const old = { ...ring };
    await pointAt(from, 'on the band');
    const seen = beneath.events.length;
    await drag(root(from), root({ x: from.x + 200, y: from.y + 100 }), 20);
    Object.assign(ring, { x: ring.x + 200, y: ring.y + 100 });
    await waitForScreen(`the ring dragged to (${ring.x}, ${ring.y})`, (shot) => {
      const problems = [...ringProblems(shot), ...sceneProblems(shot)];
      for (const degrees of [135, 225]) {
        const was = layout(old).onBand(degrees);
        const now = pixel(shot, was);
        if (!nearColour(now, BENEATH, 4)) problems.push(`where the band was, at (${was.x}, ${was.y}), the screen shows ${now}`);
      }
      return problems;
    });
    const passed = beneath.events.slice(seen).filter((e) => e.event === 'press' || e.event === 'release');
    assert.deepEqual(passed, [], 'the drag reached the window beneath');
  });

  test('the wheel over the band resizes the ring by 20 a step; "+", "=", "-", "_" resize it by 20 and the arrows move it by 10', async (t) => {
    // Each case starts from where the one before left the ring, and each
    // changes it, so a case that does nothing fails.
    const cases = [
      { name: 'wheel up (button 4) grows it', wheel: 4, size: +20 },
      { name: 'another wheel step up grows it again', wheel: 4, size: +20 },
      { name: 'wheel down (button 5) shrinks it', wheel: 5, size: -20 },
      { name: '"-" shrinks it', key: 'minus', size: -20 },
      { name: '"_" shrinks it', key: 'underscore', size: -20 },
      { name: '"+" grows it', key: 'plus', size: +20 },
      { name: '"=" grows it', key: 'equal', size: +20 },
      { name: 'the up arrow moves it up', key: 'Up', y: -10 },
      { name: 'the right arrow moves it right', key: 'Right', x: +10 },
      { name: 'the down arrow moves it down', key: 'Down', y: +10 },
      { name: 'the left arrow moves it left', key: 'Left', x: -10 },
      { name: 'the left arrow again', key: 'Left', x: -10 },
    ];
    for (const step of cases) {
      await t.test(step.name, async () => {
        if (step.wheel) {
          await pointAt(layout(ring).onBand(45), 'on the band');
          await click(step.wheel);
        } else {
          await parkPointer();
          await activate(win);
          await pressKey(step.key);
        }
        ring.size += step.size ?? 0;
        ring.x += step.x ?? 0;
        ring.y += step.y ?? 0;
        await waitForScreen(`the ring ${ring.size} across at (${ring.x}, ${ring.y}) after ${step.name}`, (shot) => ringProblems(shot));
      });
    }
    await parkPointer();
    await waitForScreen('the controls around the resized and moved ring', (shot) => [...ringProblems(shot), ...sceneProblems(shot)]);
  });

  // A press on a vertical slider puts its value where it was pressed: near
  // the top end 100, at the middle 50 (the slider is centred on the band).
  test('the dimming slider darkens what lies beneath, in the hole and around the ring, by the fraction it is set to; the band stays lit', async (t) => {
    const cases = [
      { name: 'pressed near its top end: 100, all black', dy: -22, fraction: 1 },
      { name: 'pressed at its middle: 50, half as bright', dy: 0, fraction: 0.5 },
    ];
    for (const { name, dy, fraction } of cases) {
      await t.test(name, async () => {
        const slider = layout(ring).sliders.dim;
        await pointAt({ x: slider.x, y: slider.y + dy }, 'over the dimming slider');
        await click(1);
        dim = fraction;
        await parkPointer();
        const below = dimmed(BENEATH, dim);
        await waitForScreen(`what lies beneath darkened to ${below}`, (shot) => {
          const problems = ringProblems(shot);
          for (const p of [ring, FAR, { x: ring.x - 120, y: ring.y - 30 }]) {
            const seen = pixel(shot, p);
            if (!nearColour(seen, below, 3)) problems.push(`(${p.x}, ${p.y}) shows ${seen}, not ${below}`);
          }
          return problems;
        });
      });
    }
  });

  test('the temperature slider warms the band: at 50 rgb(255, 248, 180), at 100 rgb(255, 240, 105)', async (t) => {
    const cases = [
      { name: 'pressed at its middle: 50', dy: 0, band: [255, 248, 180] },
      { name: 'pressed near its top end: 100', dy: -22, band: [255, 240, 105] },
    ];
    for (const { name, dy, band } of cases) {
      await t.test(name, async () => {
        const slider = layout(ring).sliders.temp;
        await pointAt({ x: slider.x, y: slider.y + dy }, 'over the temperature slider');
        await click(1);
        colour = band;
        await parkPointer();
        await waitForScreen(`the band coloured ${band}`, (shot) => {
          const problems = ringProblems(shot);
          for (const degrees of RAYS) {
            const seen = pixel(shot, layout(ring).onBand(degrees));
            if (!nearColour(seen, band, 3)) problems.push(`the band at ${degrees}° shows ${seen}, not ${band}`);
          }
          return problems;
        });
      });
    }
  });

  test('the help button shows the help card inside the ring above the buttons, and "h" hides it again', async () => {
    const card = layout(ring).helpCard;
    await pointAt(layout(ring).buttons.help, 'over the help button');
    await click(1);
    await parkPointer();
    await waitForScreen('the help card shown', (shot) => {
      // The card is near-black with grey key labels and white text: every
      // point on it is a neutral grey, where the bluish screen beneath and
      // the yellow band are not.
      const grid = [];
      for (const dy of [-20, 0, 20]) {
        for (const dx of [-40, -20, 0, 20, 40]) grid.push(pixel(shot, { x: card.x + dx, y: card.y + dy }));
      }
      const neutral = grid.every((p) => brightest(p) - Math.min(...p) <= 12);
      const dark = grid.some((p) => brightest(p) < 60);
      return neutral && dark ? [] : [`no dark card around (${card.x}, ${card.y}): ${JSON.stringify(grid)}`];
    });
    await activate(win);
    await pressKey('h');
    await waitForScreen('the help card hidden again', (shot) => sceneProblems(shot));
  });

  test('with its buttons below the screen\'s edge, Tab to them scrolls nothing: the ring stays drawn where it takes the pointer', async () => {
    const upper = RAYS.filter((degrees) => degrees < 180);
    const downs = Math.ceil((primary.height + 30 - layout(ring).buttons.quit.y) / 10);
    await parkPointer();
    await activate(win);
    for (let i = 0; i < downs; i++) await pressKey('Down');
    ring.y += 10 * downs;
    await waitForScreen(`the ring moved down to (${ring.x}, ${ring.y})`, (shot) => ringProblems(shot, ring, colour, upper));
    // Four Tabs take the focus to the quit button; the "+" after them shows
    // when they have been handled.
    for (let i = 0; i < 4; i++) await pressKey('Tab');
    await pressKey('plus');
    ring.size += 20;
    await waitForScreen(`the ring ${ring.size} across, still at (${ring.x}, ${ring.y}), after the Tabs`,
      (shot) => ringProblems(shot, ring, colour, upper));
    for (const degrees of upper) await pointAt(layout(ring).onBand(degrees), `on the drawn band at ${degrees}°`);
    await takes(ring, false, 'the pointer in the drawn hole to pass through');
    await parkPointer();
    await activate(win);
    await pressKey('minus');
    for (let i = 0; i < downs; i++) await pressKey('Up');
    ring.size -= 20;
    ring.y -= 10 * downs;
    await waitForScreen(`the ring back at (${ring.x}, ${ring.y})`, (shot) => [...ringProblems(shot), ...sceneProblems(shot)]);
  });

  test('Escape ends the process with status 0', async () => {
    // A press on the band (no move) takes the focus off the help button,
    // whose focus ring would otherwise be on the picture that the next start
    // is compared with.
    await pointAt(layout(ring).onBand(45), 'on the band');
    await click(1);
    await parkPointer();
    lastScene = await waitForScreen('the ring as it is left', (shot) => [...ringProblems(shot), ...sceneProblems(shot)]);
    await activate(win);
    await pressKey('Escape');
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
  });

  test('the next start on the same home shows the ring exactly as it was left: centre, diameter, dimming and colour', async () => {
    again = startApp({ home: app.home });
    win = await again.findWindow();
    shape = await watchShape(win);
    // The hole, the far point and the band are held to a few levels by
    // sceneProblems and ringProblems; the whole picture, whose circle edges
    // are antialiased a little differently from one run to the next, is held
    // to 40 levels a pixel, which any part out of place would exceed.
    await waitForScreen(`the ring ${ring.size} across at (${ring.x}, ${ring.y}), coloured ${colour}, with the dimming ${dim}`, (shot) => {
      const problems = [...ringProblems(shot), ...sceneProblems(shot)];
      let differ = 0;
      let example = '';
      for (let y = 0; y < shot.height; y++) {
        for (let x = 0; x < shot.width; x++) {
          const [now, then] = [shot.pixel(x, y), lastScene.pixel(x, y)];
          if (nearColour(now, then, 40)) continue;
          if (!differ++) example = ` e.g. (${x}, ${y}) is ${now}, was ${then}`;
        }
      }
      if (differ) problems.push(`${differ} pixels differ from the screen before the restart${example}`);
      return problems;
    }, { timeout: 20_000 });
  });

  test('a pointer that rests, on the ring or off it, changes no input shape after the page has declared its region', async () => {
    await shape.waitInput(false, 'the page to declare its input region');
    // The region follows the ring: once the page has laid it out, nothing
    // that the pointer does alone changes it.
    await sleep(500);
    const mark = shape.inputChanges().length;
    for (const point of [PARK, layout(ring).onBand(45), PARK]) {
      await moveTo(point);
      await sleep(1000);
    }
    assert.deepEqual(shape.inputChanges().slice(mark), [], 'input shape changes while the pointer rested');
  });

  test('the quit button ends the process with status 0', async () => {
    await pointAt(layout(ring).buttons.quit, 'over the quit button');
    await click(1);
    const exit = await again.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, describeExit(again));
  });
});
