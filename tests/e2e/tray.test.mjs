// The tray menu and the login start, on the real binary, each case on a
// session bus of its own with a stand-in tray host (tests/tools/tray_host,
// a StatusNotifierWatcher that records the items registering with it). The
// menu is read and its items clicked over D-Bus with gdbus, as a host does:
// each item does what it says, and the Show/Hide label and the check items
// follow what the command line changes. The login entry: written and
// removed by the command line and the menu, valid for desktop-file-validate,
// and starting the program as it is written.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';
import {
  APP,
  BAND,
  TOOLS,
  describeExit,
  glowhaloCommand,
  missing,
  movePointer,
  removeHome,
  requireCompositor,
  run,
  screenshot,
  sessionBus,
  spawnLines,
  startApp,
  stopAll,
  takesPointerAt,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const PARK = { x: 1150, y: 720 };
const HELP_CARD = { x: 400, y: 400 }; // the default ring's help card, inside the ring
const ENTRY = 'autostart/app.zeb.glowhalo.desktop';
const MENU = ['Hide Ring', '---', 'Light Only While a Camera Is On', 'Start at Login', '---', 'Help', 'Quit'];

let bus;
let cameras; // a folder of stand-in camera nodes, none in use
const apps = [];
const helpers = [];

function start({ args = [], env = {}, home } = {}) {
  const app = startApp({
    home,
    args,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, GLOWHALO_CAMERA_DIR: cameras, ...env },
  });
  apps.push(app);
  return app;
}

/** The command line, with `app`'s configuration folder. */
function glowhalo(args, app) {
  return glowhaloCommand(args, bus.address, app ? { XDG_CONFIG_HOME: path.join(app.home, 'config') } : {});
}

function trayHost() {
  const host = spawnLines(path.join(TOOLS, 'tray_host'), [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  helpers.push(host);
  return host;
}

const itemName = (app) => `org.kde.StatusNotifierItem-${app.pid}-1`;

/** Calls a method of `app`'s tray item over D-Bus; its reply as gdbus prints it. */
async function call(app, objectPath, method, ...args) {
  const result = await run('gdbus', ['call', '--session', '--dest', itemName(app), '--object-path', objectPath,
    '--method', method, '--', ...args], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  if (result.code !== 0) throw new Error(`${method}: ${result.stderr.trim()}`);
  return result.stdout.trim();
}

/** The menu as a host reads it: [{ id, label, toggle }], '---' for a separator. */
async function menu(app) {
  const layout = await call(app, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '@as []');
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map(([, id, props]) => ({
    id: Number(id),
    label: props.includes("'type': <'separator'>") ? '---' : props.match(/'label': <'([^']*)'>/)?.[1],
    toggle: props.match(/'toggle-state': <(\d+)>/) ? Number(props.match(/'toggle-state': <(\d+)>/)[1]) : null,
  }));
}

async function item(app, label) {
  const found = (await menu(app)).find((i) => i.label === label);
  assert.ok(found, `no item "${label}" in ${JSON.stringify(await menu(app))}`);
  return found;
}

/** A click on the item, as the host sends it. */
async function clickItem(app, label) {
  const { id } = await item(app, label);
  await call(app, '/MenuBar', 'com.canonical.dbusmenu.Event', String(id), "'clicked'", '<0>', '0');
}

/**
 * Records the signals of `app`'s menu as text, from gdbus monitor; resolves
 * once they are being recorded (gdbus says who owns the name only after its
 * match rule is in).
 */
async function watchMenu(app) {
  const proc = spawn('gdbus', ['monitor', '--session', '--dest', itemName(app), '--object-path', '/MenuBar'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const watch = { text: '', stop: () => proc.kill('SIGTERM') };
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => (watch.text += chunk));
  helpers.push(watch);
  await waitUntil(() => watch.text.includes(' is owned by '), { what: 'gdbus monitor to watch the menu' });
  return watch;
}

const mapped = async (win) => (await windowInfo(win)).mapState === 'IsViewable';
const bandLit = async () => Math.max(...(await screenshot()).pixel(BAND.x, BAND.y)) > 200;
const settings = (app) => {
  try {
    return readFileSync(path.join(app.home, 'config/glowhalo/settings.ini'), 'utf8');
  } catch {
    return '';
  }
};

/** Waits for `app`'s ring to show and its band to take the pointer. */
async function ready(app) {
  const win = await app.findWindow();
  await waitUntil(() => takesPointerAt(win, BAND), { what: 'the band to take the pointer', timeout: 20_000 });
  await waitUntil(bandLit, { what: 'the ring on the screen' });
  return win;
}

/** Waits for `host` to record `app`'s item. */
async function registered(host, app) {
  const event = await host.next((e) => e.event === 'registered', { what: 'the tray item to register', timeout: 20_000 });
  assert.equal(event.service, itemName(app));
  return event;
}

describe('the tray menu', { skip: missing() }, () => {
  beforeEach(async () => {
    bus = await sessionBus();
    cameras = mkdtempSync(path.join(tmpdir(), 'glowhalo-cameras-'));
    writeFileSync(path.join(cameras, 'video0'), '');
    await movePointer(PARK.x, PARK.y);
  });
  afterEach(async () => {
    helpers.splice(0).forEach((h) => h.stop());
    await Promise.all(apps.splice(0).map(async (app) => (await app.stop(), removeHome(app.home))));
    bus.stop();
    rmSync(cameras, { recursive: true, force: true });
  });
  after(stopAll);

  test('registers with the tray host, and each item does what it says', async () => {
    await requireCompositor();
    const host = trayHost();
    await host.next((e) => e.event === 'ready', { what: 'the tray host' });
    const app = start();
    const win = await ready(app);
    await registered(host, app);
    assert.deepEqual((await menu(app)).map((i) => i.label), MENU);
    // The icon: by its name where the icon theme has it (installed), and
    // the embedded 32 px picture (ARGB, 4 bytes a pixel) for the others.
    const property = (name) => call(app, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', name);
    assert.match(await property('IconName'), /^\(<'(app\.zeb\.glowhalo)?'>,\)$/);
    const pixmap = (await property('IconPixmap')).match(/^\(<\[\(32, 32, \[byte (.*)\]\)\]>,\)$/);
    assert.ok(pixmap, 'no 32 px picture');
    assert.equal(pixmap[1].split(', ').length, 32 * 32 * 4);

    await clickItem(app, 'Hide Ring');
    await waitUntil(async () => !(await mapped(win)), { what: 'Hide Ring to hide the window' });
    await clickItem(app, 'Show Ring');
    await waitUntil(() => mapped(win), { what: 'Show Ring to show it again' });
    await waitUntil(bandLit, { what: 'the ring back on the screen' });

    // Help, the ring hidden: the ring and its help card show.
    await clickItem(app, 'Hide Ring');
    await waitUntil(async () => !(await mapped(win)), { what: 'the window hidden before Help' });
    assert.equal(await takesPointerAt(win, HELP_CARD), false, 'the card shows before Help');
    await clickItem(app, 'Help');
    await waitUntil(() => mapped(win), { what: 'Help to show the ring' });
    await waitUntil(() => takesPointerAt(win, HELP_CARD), { what: 'the help card to show (and take the pointer)' });
    await clickItem(app, 'Help');
    await waitUntil(() => takesPointerAt(win, HELP_CARD), { what: 'a second Help to leave the card shown' });
    assert.equal((await item(app, 'Hide Ring')).label, 'Hide Ring');

    // The camera mode: no stand-in camera is in use, so the ring goes.
    await clickItem(app, 'Light Only While a Camera Is On');
    assert.equal((await item(app, 'Light Only While a Camera Is On')).toggle, 1);
    await waitUntil(async () => !(await mapped(win)), { what: 'the camera mode to hide the ring' });
    assert.match(settings(app), /^camera-mode=true$/m);
    await clickItem(app, 'Light Only While a Camera Is On');
    assert.equal((await item(app, 'Light Only While a Camera Is On')).toggle, 0);
    await waitUntil(() => mapped(win), { what: 'the ring back with the camera mode off' });
    assert.match(settings(app), /^camera-mode=false$/m);

    const entry = path.join(app.home, 'config', ENTRY);
    await clickItem(app, 'Start at Login');
    assert.equal((await item(app, 'Start at Login')).toggle, 1);
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${APP}$`, 'm'));
    await clickItem(app, 'Start at Login');
    assert.equal((await item(app, 'Start at Login')).toggle, 0);
    assert.equal(existsSync(entry), false, 'the login entry is still there');

    await clickItem(app, 'Quit').catch(() => {}); // the answer may be cut short by the end
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));
  });

  test('the Show/Hide label and the check items follow the command line', async () => {
    await requireCompositor();
    const host = trayHost();
    const app = start();
    // The login entry's folder is there: a change made to the entry by
    // another program is announced as it happens.
    mkdirSync(path.join(app.home, 'config/autostart'), { recursive: true });
    const win = await ready(app);
    await registered(host, app);
    const signals = await watchMenu(app);

    assert.equal((await glowhalo(['--hide'], app)).code, 0);
    await waitUntil(async () => !(await mapped(win)), { what: '--hide to hide the window' });
    await waitUntil(() => signals.text.includes("'label': <'Show Ring'>"), { what: 'the label announced as Show Ring' });
    assert.equal((await menu(app))[0].label, 'Show Ring');
    assert.equal((await glowhalo(['--toggle'], app)).code, 0);
    await waitUntil(() => signals.text.includes("'label': <'Hide Ring'>"), { what: 'the label announced as Hide Ring' });
    assert.equal((await menu(app))[0].label, 'Hide Ring');

    assert.equal((await glowhalo(['--autostart=on'], app)).code, 0);
    await waitUntil(() => signals.text.includes("'toggle-state': <1>"), { what: 'Start at Login announced checked' });
    assert.equal((await item(app, 'Start at Login')).toggle, 1);
    assert.equal((await glowhalo(['--autostart=off'], app)).code, 0);
    await waitUntil(() => signals.text.includes("'toggle-state': <0>"), { what: 'Start at Login announced unchecked' });
    assert.equal((await item(app, 'Start at Login')).toggle, 0);
    assert.equal(app.exit, null, describeExit(app));
  });

  test('a tray host started later shows the icon; with none, nothing is said and the ring runs as ever', async () => {
    await requireCompositor();
    const app = start();
    await ready(app);
    assert.doesNotMatch(app.stderr, /tray|StatusNotifier/i);
    const host = trayHost();
    await registered(host, app);
    assert.deepEqual((await menu(app)).map((i) => i.label), MENU);
    // The host goes and comes back: the item registers again.
    await host.stop();
    const again = trayHost();
    await registered(again, app);
  });
});

describe('start at login', { skip: missing() }, () => {
  let home;
  const config = () => path.join(home, 'config');
  const env = () => ({ XDG_CONFIG_HOME: config() });

  beforeEach(async () => {
    bus = await sessionBus();
    home = mkdtempSync(path.join(tmpdir(), 'glowhalo-login-'));
    cameras = mkdtempSync(path.join(tmpdir(), 'glowhalo-cameras-'));
    writeFileSync(path.join(cameras, 'video0'), '');
    await movePointer(PARK.x, PARK.y);
  });
  afterEach(async () => {
    await Promise.all(apps.splice(0).map((app) => app.stop()));
    bus.stop();
    removeHome(home);
    rmSync(cameras, { recursive: true, force: true });
  });
  after(stopAll);

  test('--autostart=on writes a valid entry running this program with the camera choice; off removes it; another value is refused', async () => {
    const entry = path.join(config(), ENTRY);
    for (const [camera, exec] of [[false, APP], [true, `${APP} --when-camera`]]) {
      if (camera) {
        mkdirSync(path.join(config(), 'glowhalo'), { recursive: true });
        writeFileSync(path.join(config(), 'glowhalo/settings.ini'), '[GlowHalo]\ncamera-mode=true\n');
      }
      const on = await glowhaloCommand(['--autostart=on'], bus.address, env());
      assert.equal(on.code, 0, on.stderr);
      assert.equal(on.stderr, '');
      const text = readFileSync(entry, 'utf8');
      assert.match(text, new RegExp(`^Exec=${exec}$`, 'm'));
      const valid = await run('desktop-file-validate', [entry]);
      assert.equal(valid.code, 0, valid.stdout + valid.stderr);
      assert.equal(valid.stdout + valid.stderr, '', 'desktop-file-validate has something to say');
    }
    for (let i = 0; i < 2; i++) {
      const off = await glowhaloCommand(['--autostart=off'], bus.address, env());
      assert.equal(off.code, 0, off.stderr);
      assert.equal(existsSync(entry), false);
    }
    for (const bad of ['--autostart=yes', '--autostart']) {
      const refused = await glowhaloCommand([bad], bus.address, env());
      assert.equal(refused.code, 2, bad);
      assert.match(refused.stderr, /^GlowHalo: --autostart takes on or off/);
      assert.equal(existsSync(entry), false);
    }
    // A file where the folder should be: the entry cannot be written.
    rmSync(path.join(config(), 'autostart'), { recursive: true, force: true });
    writeFileSync(path.join(config(), 'autostart'), '');
    const failed = await glowhaloCommand(['--autostart=on'], bus.address, env());
    assert.equal(failed.code, 106);
    assert.match(failed.stderr, /^GlowHalo: cannot write .*: the login start is as it was\n$/);
  });

  test('the entry starts GlowHalo as it is written: shown, or with --when-camera hidden until a camera is in use', async () => {
    await requireCompositor();
    const entry = path.join(config(), ENTRY);
    for (const camera of [false, true]) {
      if (camera) {
        mkdirSync(path.join(config(), 'glowhalo'), { recursive: true });
        writeFileSync(path.join(config(), 'glowhalo/settings.ini'), '[GlowHalo]\ncamera-mode=true\n');
      }
      assert.equal((await glowhaloCommand(['--autostart=on'], bus.address, env())).code, 0);
      const exec = readFileSync(entry, 'utf8').match(/^Exec=(.*)$/m)[1];
      assert.doesNotMatch(exec, /["'\\%]/, 'the test splits the line on spaces');
      const [program, ...args] = exec.split(' ');
      const app = startApp({ home, app: program, args, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, GLOWHALO_CAMERA_DIR: cameras } });
      apps.push(app);
      if (!camera) {
        await ready(app);
      } else {
        const win = await app.findWindow();
        await waitUntil(async () => !(await mapped(win)), { what: 'the login start to be hidden', timeout: 20_000 });
        const fd = openSync(path.join(cameras, 'video0'), 'r');
        try {
          await waitUntil(() => mapped(win), { what: 'a camera in use to show the ring' });
          await waitUntil(bandLit, { what: 'the ring on the screen' });
        } finally {
          closeSync(fd);
        }
      }
      await app.stop();
      assert.equal(app.exit.code, 0, describeExit(app));
    }
  });
});
