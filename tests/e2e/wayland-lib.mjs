// Harness for the end-to-end tests on Wayland compositors: headless sway,
// labwc, wayfire and KWin (scripts/with-wlroots.sh, with-kwin.sh, with
// wlr-layer-shell) and
// headless mutter (scripts/with-mutter.sh, GNOME's compositor without it).
// The application is started as on X11 (lib.mjs startApp); what is beneath
// it is a plain native Wayland window (tests/tools/gtk_recorder) that
// reports the clicks, wheel steps and keys it receives; the pointer is
// driven through the compositor (virtual_pointer on the wlroots ones,
// fake_input on KWin, remote_input on mutter), the keys with wtype
// (wlroots), fake_input (KWin) or remote_input (mutter); the wlroots
// compositors' screen is read with grim, KWin's with kwin_screenshot.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { APP, TOOLS, parsePpm, requireBuilt, run, screenshot, spawnLines, waitUntil } from './lib.mjs';

export const BENEATH = [0x2a, 0x6f, 0xdb];

// A point of the 1280 x 800 output where nothing of the ring ever lies: a
// press there always reaches the window beneath, and marks its stream.
export const SENTINEL = { x: 1230, y: 40 };

/** The point `radius` from `centre` at `degrees` (counter-clockwise from the right). */
export const onRing = (centre, radius, degrees) => ({
  x: Math.round(centre.x + radius * Math.cos((degrees * Math.PI) / 180)),
  y: Math.round(centre.y - radius * Math.sin((degrees * Math.PI) / 180)),
});

/**
 * Presses at `point`, then at the sentinel, each with `click(point)`, and
 * says whether the press at `point` reached `beneath` (a gtkRecorder).
 */
export async function pressReachesBeneath({ click, beneath, point }) {
  beneath.skipPast();
  await click(point);
  await click(SENTINEL);
  const press = await beneath.next((e) => e.event === 'press', { what: `a press after clicking (${point.x}, ${point.y})` });
  if (press.x === SENTINEL.x && press.y === SENTINEL.y) return false;
  if (press.x !== point.x || press.y !== point.y) {
    throw new Error(`the window beneath got a press at (${press.x}, ${press.y}) after clicking (${point.x}, ${point.y})`);
  }
  await beneath.next((e) => e.event === 'press' && e.x === SENTINEL.x && e.y === SENTINEL.y, { what: 'the sentinel press' });
  return true;
}

/**
 * The presses on and around the default ring (400 across, its band 40
 * wide) centred at `centre` that every Wayland suite makes: { name, point,
 * passes }, passes: whether the press reaches the window beneath.
 */
export const pressCases = (centre) => [
  { name: 'the centre of the hole', point: centre, passes: true },
  { name: 'the hole, 120 from the centre', point: onRing(centre, 120, 135), passes: true },
  { name: 'beyond the glow, 240 from the centre', point: onRing(centre, 240, 315), passes: true },
  { name: 'far off the ring', point: { x: 80, y: 740 }, passes: true },
  { name: 'the band, up-right', point: onRing(centre, 180, 45), passes: false },
  { name: 'the glow just outside the band', point: onRing(centre, 222, 300), passes: false },
];

/**
 * Runs each of `cases` (as pressCases gives them) as a subtest of `t`, in
 * order: `reachesBeneath(point)` must say what the case `passes` says.
 */
export async function testPresses(t, cases, reachesBeneath) {
  for (const { name, point, passes } of cases) {
    await t.test(`${name} (${point.x}, ${point.y})`, async () => {
      assert.equal(await reachesBeneath(point), passes, passes ? 'the overlay took the press' : 'the press went through the ring');
    });
  }
}
const hexColour = BENEATH.map((c) => c.toString(16).padStart(2, '0')).join('');

/**
 * Why a suite for `compositor` ('sway', 'labwc', 'wayfire', 'kwin' or
 * 'mutter') cannot run here, or false. Outside its compositor it skips;
 * inside it, a program or tool that is not built fails the file at once,
 * naming it.
 */
export function missingCompositor(compositor) {
  if (process.env.GLOWHALO_COMPOSITOR !== compositor || !process.env.WAYLAND_DISPLAY) {
    const script = ['labwc', 'wayfire'].includes(compositor) ? `with-wlroots.sh ${compositor}` : `with-${compositor}.sh`;
    return `not inside headless ${compositor}: run under scripts/${script}`;
  }
  const tools = {
    sway: ['virtual_pointer', 'gtk_recorder'],
    labwc: ['virtual_pointer', 'gtk_recorder'],
    wayfire: ['virtual_pointer', 'gtk_recorder'],
    kwin: ['fake_input', 'kwin_screenshot', 'gtk_recorder'],
    mutter: ['remote_input', 'gtk_recorder'],
  }[compositor];
  requireBuilt([APP, ...tools.map((tool) => path.join(TOOLS, tool))]);
  return false;
}

/**
 * Starts a command-driven input tool (virtual_pointer or remote_input) that
 * reads one command a line and answers each with an "ok" (or "error") line.
 * `send('click 10 20')` resolves once the compositor took the events.
 */
async function inputTool(name) {
  const stream = spawnLines(path.join(TOOLS, name), [], { stdin: 'pipe' });
  await stream.next((e) => e.event === 'ready', { what: `${name} to connect` });
  let queue = Promise.resolve();
  const send = (command) => {
    const done = queue.then(async () => {
      stream.proc.stdin.write(`${command}\n`);
      const answer = await stream.next((e) => e.command === command && (e.event === 'ok' || e.event === 'error'), {
        what: `${name} to run "${command}"`,
        timeout: 20_000,
      });
      if (answer.event === 'error') throw new Error(`${name} ${command}: ${answer.message}`);
    });
    queue = done.catch(() => {});
    return done;
  };
  return {
    stream,
    send,
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    click: (x, y) => send(`click ${Math.round(x)} ${Math.round(y)}`),
    drag: (from, to, steps = 8) =>
      send(`drag ${Math.round(from.x)} ${Math.round(from.y)} ${Math.round(to.x)} ${Math.round(to.y)} ${steps}`),
    wheel: (x, y, steps) => send(`wheel ${Math.round(x)} ${Math.round(y)} ${steps}`),
    key: (name) => send(`key ${name}`),
    stop: async () => {
      stream.proc.stdin.end();
      await stream.stop();
    },
  };
}

/**
 * sway's pointer. One for the whole suite, made before any GTK client:
 * sway 1.7 crashes when a pointer device comes and goes while GTK clients
 * ask for its relative motion.
 */
export const virtualPointer = () => inputTool('virtual_pointer');

/** mutter's pointer and keyboard, through one remote desktop session. */
export const remoteInput = () => inputTool('remote_input');

/** KWin's pointer and keyboard, through its fake input protocol. */
export const fakeInput = () => inputTool('fake_input');

// The keysym of each character the tests type.
const KEYSYMS = { '+': 'plus', '-': 'minus', ' ': 'space' };

/** Types text, then named keys, with an input tool's `key` command (KWin, mutter). */
export async function typeWithTool(tool, { text = '', keys = [] }) {
  for (const c of text) await tool.key(KEYSYMS[c] ?? c);
  for (const key of keys) await tool.key(key);
}

/**
 * A native Wayland window of one colour filling the output, that reports
 * what it receives; resolves once it has the output's size.
 */
export async function gtkRecorder({ width, height, colour = hexColour } = {}) {
  const env = { ...process.env, GDK_BACKEND: 'wayland', NO_AT_BRIDGE: '1' };
  const stream = spawnLines(path.join(TOOLS, 'gtk_recorder'), ['--color', colour], { env });
  await waitUntil(
    () => {
      if (stream.exit) throw new Error(`gtk_recorder ended: ${stream.stderr}`);
      const sizes = stream.events.filter((e) => e.event === 'ready' || e.event === 'size');
      const last = sizes.at(-1);
      return last && (!width || (last.width === width && last.height === height));
    },
    { what: `the recorder to fill the ${width}x${height} output`, timeout: 15_000 },
  );
  stream.skipPast();
  return stream;
}

/**
 * Types text (or, with `keys`, presses named keys) through wtype, on sway
 * and the other wlroots compositors (the virtual keyboard protocol).
 */
export async function typeOnSway({ text, keys = [] }) {
  const args = ['-s', '300'];
  if (text) args.push(text);
  for (const key of keys) args.push('-k', key);
  const result = await run('wtype', args);
  if (result.code !== 0) throw new Error(`wtype ${args.join(' ')} failed: ${result.stderr}`);
}

/** A screenshot of a wlroots compositor's outputs (grim): { width, height, pixel(x, y) }. */
export async function grimShot() {
  const result = await run('grim', ['-t', 'ppm', '-'], { encoding: 'buffer' });
  if (result.code !== 0) throw new Error(`grim failed: ${result.stderr}`);
  return parsePpm(result.stdout, 'grim');
}

/** A screenshot of KWin's screen (its ScreenShot2 D-Bus interface): { width, height, pixel(x, y) }. */
export async function kwinShot() {
  const result = await run(path.join(TOOLS, 'kwin_screenshot'), [], { encoding: 'buffer' });
  if (result.code !== 0) throw new Error(`kwin_screenshot failed: ${result.stderr}`);
  return parsePpm(result.stdout, 'kwin_screenshot');
}

/** An X window's content, for mutter's XWayland, which offers no screenshot. */
export const windowShot = (id) => screenshot(id);

/** Saves a screenshot of sway as PNG for a failing test to point at. */
export function saveGrim(file) {
  spawnSync('grim', [file]);
  return file;
}

const isWhite = (pixel) => pixel.every((c) => c >= 240);

/**
 * Finds the ring's drawn band in a screenshot near `guess` ({ x, y }): the
 * outermost white pixels along the row 100 above the centre and along the
 * column 100 left of it (clear of the brand, the sliders and the buttons)
 * give the centre and the outer radius. Null when no band is there.
 */
export function findRing(shot, guess, reach = 500) {
  const run = (fixed, from, to, horizontal) => {
    let first = null;
    let last = null;
    for (let v = Math.max(0, from); v <= Math.min(to, (horizontal ? shot.width : shot.height) - 1); v++) {
      const pixel = horizontal ? shot.pixel(v, fixed) : shot.pixel(fixed, v);
      if (isWhite(pixel)) {
        first ??= v;
        last = v;
      }
    }
    return first === null ? null : { first, last };
  };
  const rowY = Math.round(guess.y - 100);
  const row = run(rowY, guess.x - reach, guess.x + reach, true);
  if (!row) return null;
  const x = (row.first + row.last) / 2;
  const colX = Math.round(x - 100);
  const col = run(colX, guess.y - reach, guess.y + reach, false);
  if (!col) return null;
  const y = (col.first + col.last) / 2;
  const half = (row.last - row.first) / 2;
  const outer = Math.sqrt(half * half + (y - rowY) ** 2);
  return { x, y, outer };
}

/**
 * Waits until a screenshot (`shoot()`) shows the ring centred within 3 px
 * of `centre` with an outer radius within 3 px of `outer`.
 */
export async function waitForRing(shoot, centre, outer, what = 'the ring') {
  let seen = null;
  try {
    return await waitUntil(
      async () => {
        seen = findRing(await shoot(), centre);
        return (
          seen &&
          Math.abs(seen.x - centre.x) <= 3 &&
          Math.abs(seen.y - centre.y) <= 3 &&
          Math.abs(seen.outer - outer) <= 3 &&
          seen
        );
      },
      { what: `${what} at (${centre.x}, ${centre.y}) with outer radius ${outer}`, timeout: 20_000, interval: 200 },
    );
  } catch (error) {
    error.message += `; last seen: ${JSON.stringify(seen)}`;
    throw error;
  }
}
