// "Light only while a camera is on", on the real binary, against stand-in
// camera nodes: plain files named video* in a folder of the test's own that
// GLOWHALO_CAMERA_DIR points the watcher at, "in use" while this test holds
// one open. Each case on a session bus of its own. The ring shows once a
// camera has been opened, not for one opened and closed within half a
// second, and goes a few seconds after the last is closed; one in use at
// start shows it at start; a node that appears while running is watched
// too; --show, --hide and --toggle win until the cameras' state next
// changes; the choice outlives the run; a folder that cannot be watched is
// said in one line, and the ring then shows as ever.
import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';
import {
  BAND,
  describeExit,
  glowhaloCommand,
  missing,
  movePointer,
  onBus,
  removeHome,
  requireCompositor,
  screenshot,
  sessionBus,
  startApp,
  stopAll,
  takesPointerAt,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const PARK = { x: 1150, y: 720 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let bus;
let cameras;
const apps = [];
const held = [];

// The app's debug lines say when the watcher has seen what the tests wait for.
function start({ args = [], env = {}, home } = {}) {
  const app = startApp({
    home,
    args,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, GLOWHALO_CAMERA_DIR: cameras, G_MESSAGES_DEBUG: 'GlowHalo', ...env },
  });
  apps.push(app);
  return app;
}

/** Opens a stand-in camera (this process then uses it); returns its closer. */
function open(name = 'video0') {
  const fd = openSync(path.join(cameras, name), 'r');
  const close = () => {
    if (held.includes(fd)) closeSync(fd), held.splice(held.indexOf(fd), 1);
  };
  held.push(fd);
  return close;
}

const mapped = async (win) => (await windowInfo(win)).mapState === 'IsViewable';
const bandLit = async () => Math.max(...(await screenshot()).pixel(BAND.x, BAND.y)) > 200;

async function shows(win, what) {
  await waitUntil(() => mapped(win), { what: `${what}: the window mapped` });
  await waitUntil(bandLit, { what: `${what}: the ring on the screen` });
}
async function hides(win, what, timeout = 10_000) {
  await waitUntil(async () => !(await mapped(win)), { what: `${what}: the window unmapped`, timeout });
}
/** Checks for `ms` that the window stays as it is. */
async function stays(win, shown, ms, what) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    assert.equal(await mapped(win), shown, what);
    await sleep(100);
  }
}

const saidHidden = (app) => /: started hidden: the page has placed the window; hidden$/m.test(app.stdout);

/**
 * Waits until `app`, started to stay hidden, has hidden its window `win`;
 * the ring never lit meanwhile. The window is shown see-through until the
 * page has placed it, and only then hidden (which the app says): an
 * unmapped window alone may be one not mapped yet.
 */
async function staysHiddenAtStart(app, win) {
  const until = Date.now() + 20_000;
  do {
    assert.ok(Date.now() < until, `the window was not hidden at start; ${describeExit(app)}`);
    assert.equal(await bandLit(), false, 'the ring showed at a start that is to stay hidden');
  } while (!(saidHidden(app) && !(await mapped(win))));
}

/** Starts hidden (camera mode, none in use); the ring never lit meanwhile. */
async function startHidden(options = {}) {
  const app = start({ args: ['--when-camera'], ...options });
  const win = await app.findWindow();
  await staysHiddenAtStart(app, win);
  return { app, win };
}

/** Waits for the watcher's next verdict that counts (`inUse` or none in use). */
function counted(app, inUse) {
  return app.nextLine(inUse ? /: cameras: in use$/ : /: cameras: none in use$/, {
    what: `the app to count ${inUse ? 'a camera in use' : 'none in use'}`,
  });
}

describe('the ring follows the cameras', { skip: missing() }, () => {
  beforeEach(async () => {
    bus = await sessionBus();
    cameras = mkdtempSync(path.join(tmpdir(), 'glowhalo-cameras-'));
    for (const name of ['video0', 'media0']) writeFileSync(path.join(cameras, name), '');
    await movePointer(PARK.x, PARK.y);
  });
  afterEach(async () => {
    for (const fd of held.splice(0)) closeSync(fd);
    await Promise.all(apps.splice(0).map(async (app) => (await app.stop(), removeHome(app.home))));
    bus.stop();
    rmSync(cameras, { recursive: true, force: true });
  });
  after(stopAll);

  test('--when-camera: hidden from the start; a camera opened shows the ring, closed hides it a few seconds later', async () => {
    await requireCompositor();
    const { app, win } = await startHidden();
    assert.match(readFileSync(path.join(app.home, 'config/glowhalo/settings.ini'), 'utf8'), /^camera-mode=true$/m);
    const close = open();
    await shows(win, 'a camera in use');
    await waitUntil(() => takesPointerAt(win, BAND), { what: 'the band to take the pointer' });
    close();
    // Not at once: a call application may close its camera and open it again.
    await stays(win, true, 1000, 'the ring went at once when the camera closed');
    await hides(win, 'the camera closed', 15_000);
    assert.equal(app.exit, null, describeExit(app));
    assert.equal(app.stderr.match(/^GlowHalo: cannot watch/m), null, app.stderr);
  });

  test('a camera opened and closed within half a second, or a file not named video*, never shows the ring', async () => {
    await requireCompositor();
    const { win } = await startHidden();
    const close = open();
    await sleep(400);
    close();
    await stays(win, false, 3000, 'a camera in use for 0.4 s showed the ring');
    open('media0');
    await stays(win, false, 3000, 'a file not named video* counted as a camera');
  });

  test('a camera already in use at start shows the ring at start', async () => {
    await requireCompositor();
    open();
    const app = start({ args: ['--when-camera'] });
    const win = await app.findWindow();
    await shows(win, 'a camera in use at start');
  });

  test('a camera plugged in while running is watched too', async () => {
    await requireCompositor();
    const { app, win } = await startHidden();
    writeFileSync(path.join(cameras, 'video2'), '');
    // The watcher has seen it come. The open waits past the look that
    // follows (100 ms later, which would see it too), so that the new
    // node's own watch must see it.
    await app.nextLine(new RegExp(`: cameras: watching \\S*/video2$`), { what: 'the watcher to watch video2' });
    await sleep(300);
    open('video2');
    await shows(win, 'the new camera in use');
  });

  test('--show, --hide and --toggle win until the cameras\' state next changes', async () => {
    await requireCompositor();
    const { app, win } = await startHidden();
    const glowhalo = (args) => glowhaloCommand(args, bus.address);
    await onBus(app, bus.address);
    assert.equal((await glowhalo(['--show'])).code, 0);
    await shows(win, '--show with no camera in use');
    await stays(win, true, 5000, 'the cameras took back a --show while nothing changed');
    const close = open();
    await counted(app, true);
    assert.equal((await glowhalo(['--hide'])).code, 0);
    await hides(win, '--hide with a camera in use');
    await stays(win, false, 3000, 'the cameras took back a --hide while nothing changed');
    close();
    await counted(app, false); // still hidden
    assert.equal(await mapped(win), false, 'none in use counted showed the ring after a --hide');
    assert.equal((await glowhalo(['--toggle'])).code, 0);
    await shows(win, '--toggle with no camera in use');
    open();
    await counted(app, true);
    close();
    await hides(win, 'the camera used and closed again', 15_000);
    assert.equal(app.exit, null, describeExit(app));
  });

  test('the choice is kept: a plain start after --when-camera follows the cameras too', async () => {
    await requireCompositor();
    const { app } = await startHidden();
    await app.stop();
    const again = start({ home: app.home });
    const win = await again.findWindow();
    await staysHiddenAtStart(again, win);
    open();
    await shows(win, 'a camera in use in the second run');
  });

  test('where the cameras cannot be watched, one line says so and the ring shows as ever', async () => {
    await requireCompositor();
    const app = start({ args: ['--when-camera'], env: { GLOWHALO_CAMERA_DIR: path.join(cameras, 'missing') } });
    const win = await app.findWindow();
    await shows(win, 'the camera mode off');
    assert.equal(app.stderr.match(/^GlowHalo: cannot watch the cameras \(.*\): the ring will not follow them$/gm)?.length, 1,
      app.stderr);
  });
});
