// The ring kept out of screen capture on KWin, read from KWin's own state:
// a script of the test's own lists KWin's windows (pid, class, flag, output)
// into KWin's log, and org.kde.KWin /KWin getWindowInfo reads the flag of
// each of GlowHalo's; org.kde.kwin.Scripting isScriptLoaded says whether
// GlowHalo's script is still there. Run by scripts/with-kwin.sh, on KWin's
// own session bus; the case of the output turned off wants
// GLOWHALO_KWIN_OUTPUTS=2, the window rule's GLOWHALO_KWIN_XWAYLAND=1 (a
// window rule applies to an X11 window, not to a layer surface).
//
// On KWin 6.6 and later: flagged from the start, after --hide/--show,
// after its output went away, after the web process was killed; another
// program's window not; the script gone after --quit, SIGTERM, status 103
// and a lost X display (102); a rule forcing the flag off is said. On an older KWin: the line
// says so and nothing is loaded.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import {
  describeExit,
  glowhaloCommand,
  removeHome,
  requireBuilt,
  run,
  startApp,
  stopAll,
  TOOLS,
  waitUntil,
  webProcess,
} from './lib.mjs';
import { gtkRecorder, missingCompositor } from './wayland-lib.mjs';

const skipKWin = missingCompositor('kwin');
const [major, minor] = (process.env.GLOWHALO_KWIN_VERSION ?? '').match(/(\d+)\.(\d+)/)?.slice(1).map(Number) ?? [0, 0];
const excludes = major > 6 || (major === 6 && minor >= 6);
const DEBUG = { G_MESSAGES_DEBUG: 'GlowHalo' };
const CAPTURE_LINE = /^GlowHalo: .*screen capture.*$/gm;

async function gdbus(object, method, ...args) {
  const result = await run('gdbus', ['call', '--session', '--dest', 'org.kde.KWin', '--object-path', object, '--method', method, ...args]);
  if (result.code !== 0) throw new Error(`${method} ${args.join(' ')}: ${result.stderr.trim()}`);
  return result.stdout.trim();
}

const isScriptLoaded = async (name) =>
  (await gdbus('/Scripting', 'org.kde.kwin.Scripting.isScriptLoaded', name)) === '(true,)';

// KWin's windows, as a script of the test's own sees them.
let probes = 0;
async function kwinWindows() {
  const token = `glowhalo-test-${process.pid}-${++probes}`;
  const file = path.join(tmpdir(), `${token}.js`);
  writeFileSync(file, `print("${token} " + JSON.stringify(workspace.windowList().map((w) => ({
    pid: w.pid, resourceClass: String(w.resourceClass), id: String(w.internalId),
    excludeFromCapture: w.excludeFromCapture, output: w.output ? w.output.name : null }))));\n`);
  try {
    const id = (await gdbus('/Scripting', 'org.kde.kwin.Scripting.loadScript', file, token)).match(/-?\d+/)[0];
    await gdbus(`/Scripting/Script${id}`, 'org.kde.kwin.Script.run');
    const line = await waitUntil(
      () => readFileSync(process.env.GLOWHALO_KWIN_LOG, 'utf8').split('\n').find((l) => l.includes(`${token} [`)),
      { what: `the window list in KWin's log (${process.env.GLOWHALO_KWIN_LOG})` },
    );
    return JSON.parse(line.slice(line.indexOf(`${token} `) + token.length + 1));
  } finally {
    await gdbus('/Scripting', 'org.kde.kwin.Scripting.unloadScript', token).catch(() => {});
    rmSync(file, { force: true });
  }
}

// The flag as KWin's D-Bus interface tells it for one window.
async function flagOf(id) {
  const info = await gdbus('/KWin', 'org.kde.KWin.getWindowInfo', id);
  const flag = info.match(/'excludeFromCapture': <(true|false)>/);
  if (!flag) throw new Error(`no excludeFromCapture in ${info}`);
  return flag[1] === 'true';
}

// Waits until `pid` has windows in KWin, none of them in `not`, and every one
// flagged as `flagged`; returns them.
async function windowsFlagged(pid, { flagged = true, not = [], what } = {}) {
  return waitUntil(async () => {
    const mine = (await kwinWindows()).filter((w) => w.pid === pid);
    if (mine.length === 0 || mine.some((w) => not.includes(w.id))) return null;
    for (const w of mine) if ((await flagOf(w.id)) !== flagged) return null;
    return mine;
  }, { what: what ?? `the windows of pid ${pid} with the flag ${flagged}`, timeout: 15_000 });
}

// The script's name and where it reports to, from the debug lines.
async function scriptOf(app) {
  const line = await app.nextLine(/KWin script glowhalo-capture-\d+-[0-9a-f]+ loaded/);
  return line.match(/glowhalo-capture-\d+-[0-9a-f]+/)[0];
}

const captureLines = (app) => app.stderr.match(CAPTURE_LINE) ?? [];

describe('GlowHalo kept out of screen capture on KWin 6.6 and later', {
  skip: skipKWin || (!excludes && `KWin ${major}.${minor} has no flag to keep a window out of capture`),
}, () => {
  after(stopAll);

  test('its window is flagged from the start, and again after --hide/--show and after the web process was killed; another program\'s is not', async () => {
    const other = await gtkRecorder();
    const app = startApp({ env: DEBUG });
    try {
      const name = await scriptOf(app);
      let mine = await windowsFlagged(app.pid, { what: 'GlowHalo\'s window, flagged' });
      await waitUntil(() => captureLines(app).length > 0, { what: 'the line about screen capture' });
      assert.deepEqual(captureLines(app), [captureLines(app)[0]], 'one line about screen capture');
      assert.match(captureLines(app)[0], /^GlowHalo: the ring is kept out of screen capture \(KWin \d+\.\d+/);
      assert.equal(await isScriptLoaded(name), true);
      const others = (await kwinWindows()).filter((w) => w.pid === other.proc.pid);
      assert.notEqual(others.length, 0, 'the other program\'s window is in KWin');
      for (const w of others) assert.equal(await flagOf(w.id), false, 'another program\'s window was flagged');

      // Hidden and shown: KWin makes a new window, flagged as it comes.
      for (const args of [['--hide'], ['--show']]) {
        const done = await glowhaloCommand(args, process.env.DBUS_SESSION_BUS_ADDRESS);
        assert.equal(done.code, 0, `${args}: ${done.stderr}`);
        if (args[0] === '--hide') {
          await waitUntil(async () => !(await kwinWindows()).some((w) => w.pid === app.pid), { what: 'the hidden window gone from KWin' });
        }
      }
      mine = await windowsFlagged(app.pid, { not: mine.map((w) => w.id), what: 'a new window after --show, flagged' });

      // The page's web process killed: the page loads again in the window.
      const web = await webProcess(app);
      process.kill(web, 'SIGKILL');
      await app.nextLine(/web process: ended 1 of/);
      await webProcess(app, [web]);
      await windowsFlagged(app.pid, { what: 'the window flagged after the page loaded again' });
      assert.equal(app.exit, null, describeExit(app));
      assert.deepEqual(captureLines(app), [captureLines(app)[0]], 'still one line about screen capture');
    } finally {
      await app.stop();
      await other.stop();
      removeHome(app.home);
    }
  });

  test('its window is flagged again once its output is turned off and it moves to the other one', {
    skip: Number(process.env.GLOWHALO_KWIN_OUTPUTS ?? 1) < 2 && 'wants GLOWHALO_KWIN_OUTPUTS=2',
  }, async () => {
    requireBuilt([path.join(TOOLS, 'kwin_output')]);
    const app = startApp({ env: DEBUG });
    let off = null;
    try {
      await scriptOf(app);
      const [first] = await windowsFlagged(app.pid);
      off = first.output;
      const turned = await run(path.join(TOOLS, 'kwin_output'), [off, 'off']);
      assert.equal(turned.code, 0, turned.stderr);
      const [moved] = await waitUntil(async () => {
        const mine = await windowsFlagged(app.pid, { not: [first.id] });
        return mine[0].output && mine[0].output !== off ? mine : null;
      }, { what: `a window of GlowHalo's on an output other than ${off}, flagged`, timeout: 20_000 });
      assert.equal(await flagOf(moved.id), true);
    } finally {
      if (off) await run(path.join(TOOLS, 'kwin_output'), [off, 'on']);
      await app.stop();
      removeHome(app.home);
    }
  });

  test('its script is unloaded when it ends: --quit, SIGTERM, and status 103 after the page crashed three times', async () => {
    const ends = [
      { how: '--quit', end: () => glowhaloCommand(['--quit'], process.env.DBUS_SESSION_BUS_ADDRESS), code: 0 },
      { how: 'SIGTERM', end: (app) => app.proc.kill('SIGTERM'), code: 0 },
      {
        how: 'three crashes of the page',
        end: async (app) => {
          const seen = [];
          for (let i = 0; i < 3; i++) {
            const web = await webProcess(app, seen);
            seen.push(web);
            process.kill(web, 'SIGKILL');
            if (i < 2) await app.nextLine(new RegExp(`web process: ended ${i + 1} of`));
          }
        },
        code: 103,
      },
    ];
    for (const { how, end, code } of ends) {
      const app = startApp({ env: DEBUG });
      try {
        const name = await scriptOf(app);
        await windowsFlagged(app.pid);
        assert.equal(await isScriptLoaded(name), true, `${how}: loaded while it runs`);
        await end(app);
        const exit = await app.waitExit();
        assert.deepEqual(exit, { code, signal: null }, `${how}: ${describeExit(app)}`);
        assert.equal(await isScriptLoaded(name), false, `${how}: the script is still loaded`);
      } finally {
        await app.stop();
        removeHome(app.home);
      }
    }
  });

  test('a report from another program than KWin is refused and changes nothing', async () => {
    const app = startApp({ env: DEBUG });
    try {
      const line = await app.nextLine(/KWin reports to :\S+ at \S+/);
      const [, service, object] = line.match(/KWin reports to (:\S+) at (\S+)/);
      await windowsFlagged(app.pid);
      await waitUntil(() => captureLines(app).length > 0, { what: 'the line about screen capture' });
      const forged = await run('gdbus', ['call', '--session', '--dest', service, '--object-path', object,
        '--method', 'app.zeb.glowhalo.CaptureExclusion.WindowFlagged', '{00000000-0000-0000-0000-000000000000}', 'false']);
      assert.notEqual(forged.code, 0, 'the forged report was taken');
      assert.match(forged.stderr, /AccessDenied/);
      assert.equal(captureLines(app).length, 1, `a forged report changed what the user was told: ${captureLines(app)}`);
      assert.match(captureLines(app)[0], /kept out of screen capture/);
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });

  test('a window rule that forces the flag off wins, and the line says so, whether it was there first or came later', {
    skip: process.env.GLOWHALO_KWIN_XWAYLAND !== '1' && 'wants GLOWHALO_KWIN_XWAYLAND=1',
  }, async () => {
    // KWin's own configuration in this test's KWin (with-kwin.sh's home).
    const rules = path.join(process.env.XDG_CONFIG_HOME, 'kwinrulesrc');
    const setRule = async () => {
      writeFileSync(rules, [
        '[General]', 'count=1', 'rules=glowhalo-test', '',
        '[glowhalo-test]', 'Description=GlowHalo kept in screen capture', 'wmclass=GlowHalo', 'wmclassmatch=1',
        'excludefromcapture=false', 'excludefromcapturerule=2', '',
      ].join('\n'));
      await gdbus('/KWin', 'org.kde.KWin.reconfigure');
    };
    const RULE_LINE = /^GlowHalo: the ring shows in screen capture: a KWin window rule keeps/;
    const apps = [];
    try {
      // Set while it runs: kept out first, then the rule is said.
      const first = startApp({ env: { ...DEBUG, GDK_BACKEND: 'x11' } });
      apps.push(first);
      await scriptOf(first);
      await windowsFlagged(first.pid, { what: 'GlowHalo\'s X11 window, flagged' });
      await waitUntil(() => captureLines(first).length > 0, { what: 'the line about screen capture' });
      assert.match(captureLines(first)[0], /kept out of screen capture/);
      assert.match(first.stderr, /X11 through XWayland/);
      await setRule();
      await windowsFlagged(first.pid, { flagged: false, what: 'the window kept in capture by the new rule' });
      await waitUntil(() => captureLines(first).length > 1, { what: 'a line about the new rule' });
      assert.equal(captureLines(first).length, 2, captureLines(first).join('\n'));
      assert.match(captureLines(first)[1], RULE_LINE);

      // There at the start: the one line says so.
      const second = startApp({ env: { ...DEBUG, GDK_BACKEND: 'x11' } });
      apps.push(second);
      await scriptOf(second);
      await windowsFlagged(second.pid, { flagged: false, what: 'GlowHalo\'s X11 window, kept in capture by the rule' });
      await waitUntil(() => captureLines(second).length > 0, { what: 'the line about screen capture' });
      assert.deepEqual(captureLines(second), [captureLines(second)[0]]);
      assert.match(captureLines(second)[0], RULE_LINE);
    } finally {
      for (const app of apps) {
        await app.stop();
        removeHome(app.home);
      }
      rmSync(rules, { force: true });
      await gdbus('/KWin', 'org.kde.KWin.reconfigure').catch(() => {});
    }
  });

  test('through XWayland, its script is unloaded too when the X display goes away (status 102)', {
    skip: process.env.GLOWHALO_KWIN_XWAYLAND !== '1' && 'wants GLOWHALO_KWIN_XWAYLAND=1',
  }, async () => {
    // This KWin's XWayland: the one serving this test's DISPLAY.
    const xwayland = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number).find((p) => {
      try {
        const argv = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
        return path.basename(argv[0]) === 'Xwayland' && argv.includes(process.env.DISPLAY);
      } catch {
        return false;
      }
    });
    assert.ok(xwayland, `no Xwayland serving ${process.env.DISPLAY}`);
    const app = startApp({ env: { ...DEBUG, GDK_BACKEND: 'x11' } });
    try {
      const name = await scriptOf(app);
      await windowsFlagged(app.pid);
      process.kill(xwayland, 'SIGKILL');
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 102, signal: null }, describeExit(app));
      assert.equal(await isScriptLoaded(name), false, 'the script is still loaded');
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});

describe('GlowHalo on a KWin older than 6.6', {
  skip: skipKWin || (excludes && `KWin ${major}.${minor} keeps windows out of capture`),
}, () => {
  after(stopAll);

  test('the line says KWin is too old, and no script is loaded', async () => {
    const app = startApp({ env: DEBUG });
    try {
      await waitUntil(() => captureLines(app).length > 0, { what: 'the line about screen capture' });
      assert.deepEqual(captureLines(app), [
        `GlowHalo: the ring shows in screen capture: KWin ${process.env.GLOWHALO_KWIN_VERSION.split(' ')[1]} is older than 6.6, the first that keeps a window out of it`,
      ]);
      await app.nextLine(/reachable on the D-Bus session bus/);
      assert.doesNotMatch(app.stdout, /KWin script/);
      const scripting = await run('gdbus', ['introspect', '--session', '--dest', 'org.kde.KWin', '--object-path', '/Scripting']);
      assert.doesNotMatch(scripting.stdout, /^\s+node /m, 'a script is loaded in KWin');
      assert.equal(app.exit, null, describeExit(app));
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });
});
