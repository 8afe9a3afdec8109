// Hiding, showing and ending a running GlowHalo from the command line, on
// the real binary, each case on a session bus of its own (a dbus-daemon
// this file starts): the window unmapped and the desktop's clicks reaching
// what lies beneath while hidden, the ring back where it was when shown,
// every instance obeying, and the statuses when none runs, no bus is
// there, or the one running refuses another user's command. Also --help, --version, an unknown option, and the launcher
// entry's actions as the desktop runs them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';
import {
  APP,
  BAND,
  BUILD,
  click,
  clickRecorder,
  describeExit,
  missing,
  movePointer,
  glowhaloCommand,
  onBus,
  removeHome,
  requireBuilt,
  requireCompositor,
  run,
  sessionBus,
  screenshot,
  startApp,
  stopAll,
  takesPointerAt,
  TOOLS,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const BENEATH = [0x2a, 0x6f, 0xdb];
const PARK = { x: 1150, y: 720 };

let bus;
const apps = [];

function start(extra = {}) {
  const app = startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, ...extra.env }, args: extra.args ?? [] });
  apps.push(app);
  return app;
}

/** Runs the program's command line on the test's bus; { code, stdout, stderr }. */
const glowhalo = (args, env = {}) => glowhaloCommand(args, bus.address, env);

const mapped = async (win) => (await windowInfo(win)).mapState === 'IsViewable';
const bandLit = async () => Math.max(...(await screenshot()).pixel(BAND.x, BAND.y)) > 200;

/**
 * Waits for `app`'s ring to show, and its band to take the pointer; unless
 * it runs without a bus, also for the command line to reach it.
 */
async function ready(app, { onTheBus = true } = {}) {
  const win = await app.findWindow();
  await waitUntil(() => takesPointerAt(win, BAND), { what: 'the band to take the pointer', timeout: 20_000 });
  await waitUntil(bandLit, { what: 'the ring on the screen' });
  if (onTheBus) await onBus(app, bus.address);
  return win;
}

/**
 * A session bus that lets every user's connection in (as a bus shared on
 * purpose would), its socket in the abstract namespace that any user
 * reaches: { address, stop() }.
 */
async function sharedBus(dir) {
  const config = path.join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const proc = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => (out += chunk));
  const address = await waitUntil(() => (out.includes('\n') ? out.split('\n')[0] : null), { what: 'the shared dbus-daemon to start' });
  return { address, proc, stop: () => proc.kill('SIGTERM') };
}

describe('the command line', { skip: missing() }, () => {
  beforeEach(async () => {
    bus = await sessionBus();
    await movePointer(PARK.x, PARK.y);
  });
  afterEach(async () => {
    await Promise.all(apps.splice(0).map(async (app) => (await app.stop(), removeHome(app.home))));
    bus.stop();
  });
  after(stopAll);

  test('--hide unmaps the ring and lets the clicks through, --show brings it back in place, --toggle twice is where it started', async () => {
    await requireCompositor();
    const recorder = await clickRecorder('beneath', '1100x700+50+50', '2a6fdb');
    try {
      const app = start();
      const win = await ready(app);
      const before = await windowInfo(win);

      const hidden = await glowhalo(['--hide']);
      assert.equal(hidden.code, 0, `--hide: ${hidden.stderr}`);
      await waitUntil(async () => !(await mapped(win)), { what: 'the window to be unmapped' });
      const shot = await screenshot();
      assert.deepEqual(shot.pixel(BAND.x, BAND.y), BENEATH, 'the ring still shows');
      recorder.skipPast();
      await movePointer(BAND.x, BAND.y);
      await click();
      await recorder.next((e) => e.event === 'press', { what: 'the click where the band was to reach the window beneath' });
      await movePointer(PARK.x, PARK.y);

      const shown = await glowhalo(['--show']);
      assert.equal(shown.code, 0, `--show: ${shown.stderr}`);
      await waitUntil(() => mapped(win), { what: 'the window to be mapped again' });
      await waitUntil(bandLit, { what: 'the ring back on the screen' });
      const back = await windowInfo(win);
      assert.deepEqual([back.x, back.y, back.width, back.height], [before.x, before.y, before.width, before.height]);
      await waitUntil(() => takesPointerAt(win, BAND), { what: 'the band to take the pointer again' });

      assert.equal((await glowhalo(['--toggle'])).code, 0);
      await waitUntil(async () => !(await mapped(win)), { what: 'the first toggle to hide the ring' });
      assert.equal((await glowhalo(['--toggle'])).code, 0);
      await waitUntil(() => mapped(win), { what: 'the second toggle to show it' });
      await waitUntil(bandLit, { what: 'the ring on the screen after two toggles' });
      assert.equal(app.exit, null, describeExit(app));
    } finally {
      recorder.stop();
    }
  });

  test('two instances both obey, and --quit ends both with 0', async () => {
    await requireCompositor();
    const first = start();
    const second = start();
    const wins = [await first.findWindow(), await second.findWindow()];
    // Each comes onto the bus a moment after it has its window: a command
    // sent before would miss it (and with neither there, --show would
    // start a third).
    for (const app of [first, second]) await onBus(app, bus.address);
    assert.equal((await glowhalo(['--show'])).code, 0);
    assert.equal((await glowhalo(['--hide'])).code, 0);
    for (const win of wins) await waitUntil(async () => !(await mapped(win)), { what: `window ${win} to be hidden` });
    const quit = await glowhalo(['--quit']);
    assert.equal(quit.code, 0, quit.stderr);
    for (const app of [first, second]) assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));
  });

  test('with none running, --hide and --quit say so with 104; --toggle starts one, shown', async () => {
    for (const word of ['--hide', '--quit']) {
      const none = await glowhalo([word]);
      assert.equal(none.code, 104, `${word}: ${none.code} ${none.stderr}`);
      assert.match(none.stderr, /^GlowHalo: no GlowHalo is running/m);
    }
    await requireCompositor();
    const started = start({ args: ['--toggle'] });
    await ready(started);
    assert.equal(started.exit, null);
    await waitUntil(async () => (await glowhalo(['--quit'])).code === 0, { what: 'the started instance to answer --quit' });
    assert.deepEqual(await started.waitExit(), { code: 0, signal: null }, describeExit(started));
  });

  test('without a session bus the ring runs and says the commands cannot reach it; the commands fail with 105', async () => {
    await requireCompositor();
    const runtime = mkdtempSync(path.join(tmpdir(), 'glowhalo-nobus-'));
    try {
      const lonely = start({ env: { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: runtime } });
      await ready(lonely, { onTheBus: false });
      assert.equal(lonely.stderr.match(/^GlowHalo: no D-Bus session bus/gm)?.length, 1, lonely.stderr);
      const hide = await glowhalo(['--hide'], { DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime });
      assert.equal(hide.code, 105, hide.stderr);
      assert.match(hide.stderr, /^GlowHalo: there is no D-Bus session bus/m);
    } finally {
      rmSync(runtime, { recursive: true, force: true });
    }
  });

  // The other user runs a copy of the program where any user may (the
  // build tree may be in a folder only its owner enters).
  test('from another user, on a bus that lets it in: each command is refused with 107 and says so, and starts no GlowHalo', { skip: process.getuid?.() !== 0 && 'needs root, to run the command as another user' }, async () => {
    await requireCompositor();
    const dir = mkdtempSync(path.join(tmpdir(), 'glowhalo-shared-bus-'));
    chmodSync(dir, 0o755);
    const shared = await sharedBus(dir);
    try {
      const program = path.join(dir, 'glowhalo');
      copyFileSync(APP, program);
      chmodSync(program, 0o755);
      const app = startApp({ env: { DBUS_SESSION_BUS_ADDRESS: shared.address } });
      apps.push(app);
      const win = await app.findWindow();
      await onBus(app, shared.address);
      // A user the system knows (the bus looks its groups up): nobody.
      const other = Number((await run('id', ['-u', 'nobody'])).stdout.trim());
      assert.ok(other > 0, 'there is no user nobody');
      for (const word of ['--toggle', '--show', '--hide', '--quit']) {
        const refused = await run('setpriv', [`--reuid=${other}`, `--regid=${other}`, '--clear-groups', program, word], {
          env: { ...process.env, HOME: dir, DBUS_SESSION_BUS_ADDRESS: shared.address },
          timeout: 15_000,
        });
        assert.equal(refused.code, 107, `${word}: ${refused.code} ${refused.signal ?? ''} ${refused.stderr}`);
        assert.equal(refused.stderr.trim(),
          `GlowHalo: the GlowHalo running in this session refused to ${word.slice(2)} (GlowHalo takes commands from its own user only)`);
      }
      assert.equal(app.exit, null, describeExit(app));
      assert.ok(await mapped(win), 'the refused commands hid the ring');
      const quit = await glowhalo(['--quit'], { DBUS_SESSION_BUS_ADDRESS: shared.address });
      assert.equal(quit.code, 0, quit.stderr);
      assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));
    } finally {
      shared.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // A memory check, loose on purpose: the app's PSS moves by a few MiB as
  // its page settles, while the fault it guards against kept the whole
  // call (some 95 MiB) for good. How long the refusal takes is not
  // checked: that depends on the machine.
  test('a call of 100 MB is refused, the memory it took goes back, and the instance still obeys', async () => {
    requireBuilt([path.join(TOOLS, 'large_call')]);
    const app = start();
    await ready(app);
    const pss = () => Number(readFileSync(`/proc/${app.pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]) / 1024;
    const before = pss();
    const call = await run(path.join(TOOLS, 'large_call'),
      [`app.zeb.glowhalo.Instance${app.pid}`, '/app/zeb/glowhalo', 'app.zeb.glowhalo.Control', 'Show', String(100_000_000)],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, timeout: 60_000 });
    assert.equal(call.code, 0, call.stderr);
    assert.equal(JSON.parse(call.stdout).error, 'org.freedesktop.DBus.Error.LimitsExceeded', call.stdout);
    let after = pss();
    await waitUntil(() => (after = pss()) < before + 16, { what: `the app's PSS (${before.toFixed(1)} MiB before the call) to come back`, timeout: 10_000 })
      .catch((error) => {
        error.message += `: ${after.toFixed(1)} MiB`;
        throw error;
      });
    await onBus(app, bus.address);
    const hide = await glowhalo(['--hide']);
    assert.equal(hide.code, 0, hide.stderr);
    const win = await app.findWindow();
    await waitUntil(async () => !(await mapped(win)), { what: 'the window to be hidden after the refusal' });
    assert.equal(app.exit, null, describeExit(app));
  });

  test('--help and --version answer at once; an unknown option gets the usage and 2', async () => {
    const help = await glowhalo(['--help']);
    assert.equal(help.code, 0);
    for (const word of ['--show', '--hide', '--toggle', '--quit', '--version']) assert.ok(help.stdout.includes(word), word);
    const version = await glowhalo(['--version']);
    assert.equal(version.code, 0);
    assert.match(version.stdout, /^GlowHalo \d+\.\d+\.\d+\n$/);
    for (const args of [['--frobnicate'], ['--show', '--hide'], ['ring']]) {
      const bad = await glowhalo(args);
      assert.equal(bad.code, 2, `${args}: ${bad.code}`);
      assert.match(bad.stderr, /^GlowHalo: /);
      assert.match(bad.stderr, /Usage: /);
    }
  });

  test('the launcher entry\'s actions, as the desktop runs their Exec lines, toggle and quit', async () => {
    await requireCompositor();
    const entry = readFileSync(path.join(BUILD, 'shell/app.zeb.glowhalo.desktop'), 'utf8');
    const exec = (group) => entry.split(/^\[/m).find((g) => g.startsWith(`${group}]`))?.match(/^Exec=(.*)$/m)?.[1];
    const toggle = exec('Desktop Action Toggle');
    const quit = exec('Desktop Action Quit');
    assert.equal(toggle, 'glowhalo --toggle');
    assert.equal(quit, 'glowhalo --quit');
    // The program the entry names is the one built here.
    const action = (line) => glowhalo(line.split(' ').slice(1));
    const app = start();
    const win = await ready(app);
    assert.equal((await action(toggle)).code, 0);
    await waitUntil(async () => !(await mapped(win)), { what: 'the Toggle action to hide the ring' });
    assert.equal((await action(quit)).code, 0);
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, describeExit(app));
  });
});
