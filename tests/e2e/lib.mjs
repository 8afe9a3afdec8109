// Harness for the end-to-end tests: starts the real binary on an X display,
// watches it from outside with the X tools in tests/tools and drives the
// pointer and keyboard with xdotool. Every wait polls a condition until a
// deadline; a deadline only bounds a wait, it is never what a test asserts.
//
// Run (after building, so that the binary and tests/tools exist):
//   scripts/with-display.sh node --test --test-concurrency=1 tests/e2e/
//   scripts/with-xorg-dummy.sh node --test --test-concurrency=1 tests/e2e/multimonitor.test.mjs
// The multi-monitor suite skips itself on one monitor; the others run on
// either display.
//
// Paths can be pointed elsewhere with GLOWHALO_BUILD_DIR (default build/)
// and GLOWHALO_APP (default <build>/shell/glowhalo).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = path.resolve(process.env.GLOWHALO_BUILD_DIR ?? path.join(REPO, 'build'));
export const APP = path.resolve(process.env.GLOWHALO_APP ?? path.join(BUILD, 'shell/glowhalo'));
export const TOOLS = path.join(BUILD, 'tests/tools');
export const TITLE = 'GlowHalo';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** `pid` and every process below it, through /proc/<pid>/task/<tid>/children. */
export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${all[i]}/task`);
    } catch {
      continue; // the process ended meanwhile
    }
    for (const tid of tasks) {
      try {
        const text = readFileSync(`/proc/${all[i]}/task/${tid}/children`, 'utf8');
        all.push(...text.trim().split(/\s+/).filter(Boolean).map(Number));
      } catch {
        // the task ended meanwhile
      }
    }
  }
  return [...new Set(all)];
}

// ---------------------------------------------------------------- skipping

/**
 * Why a suite cannot run here, or false when it can. Pass to `skip`.
 * Without an X display the suites skip (they run under
 * scripts/with-display.sh and its kin). A program or test tool that is not
 * built is no reason to skip: the file fails at once, naming what is
 * missing (see requireBuilt). `built` adds files of the suite's own.
 */
export function missing({ display = true, app = true, tools = true, built = [] } = {}) {
  if (display && !process.env.DISPLAY) return 'no X display: run under scripts/with-display.sh';
  const wanted = [...(app ? [APP] : []), ...(tools ? X_TOOLS.map((tool) => path.join(TOOLS, tool)) : []), ...built];
  requireBuilt(wanted);
  return false;
}

const X_TOOLS = ['click_recorder', 'shape_watch', 'window_watch', 'selection_owner'];

/** Throws, naming every one of `files` that is not there. */
export function requireBuilt(files) {
  const shown = (file) => (file.startsWith(REPO + path.sep) ? path.relative(REPO, file) : file);
  const absent = files.filter((file) => !existsSync(file)).map(shown);
  if (absent.length) {
    throw new Error(
      `not built: ${absent.join(', ')} (scripts/build.sh builds them; the test tools and probes are built only where GoogleTest, libgtest-dev, is installed)`,
    );
  }
}

/**
 * Fails unless a compositing manager runs on the display: without one an
 * alpha channel means nothing and the overlay's verdicts would be false.
 */
export async function requireCompositor() {
  const owner = await run(path.join(TOOLS, 'selection_owner'), ['_NET_WM_CM_S0']);
  if (owner.code !== 0) {
    throw new Error(`no compositing manager on ${process.env.DISPLAY} (${owner.stderr.trim() || 'no owner of _NET_WM_CM_S0'})`);
  }
}

// ---------------------------------------------------------------- waiting

/**
 * Polls `probe` (sync or async) until it returns a truthy value, which is
 * returned. Past the deadline it throws, naming `what` and the last value
 * seen (or the last error the probe threw).
 */
export async function waitUntil(probe, { what = 'a condition', timeout = 10_000, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      const seen = last instanceof Error ? `last error: ${last.message}` : `last value: ${JSON.stringify(last)}`;
      throw new Error(`gave up after ${timeout} ms waiting for ${what} (${seen})`);
    }
    await sleep(interval);
  }
}

// ---------------------------------------------------------------- commands

/** Runs a command to its end; resolves { code, signal, stdout, stderr }. */
export function run(command, args = [], { env = process.env, timeout = 30_000, encoding = 'utf8' } = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { env, timeout, encoding, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      resolve({
        code: error ? (typeof error.code === 'number' ? error.code : null) : 0,
        signal: error?.signal ?? null,
        stdout,
        stderr,
        error: error && typeof error.code !== 'number' ? error : null,
      });
    });
  });
}

/** Runs a command that must succeed; returns its trimmed stdout. */
export async function sh(command, ...args) {
  const result = await run(command, args);
  if (result.code !== 0) {
    const why = result.error?.message ?? `exit ${result.code}${result.signal ? ` (${result.signal})` : ''}`;
    throw new Error(`${command} ${args.join(' ')} failed: ${why}: ${result.stderr.trim()}`);
  }
  return result.stdout.trim();
}

// ---------------------------------------------------------------- children

const children = new Set();

/** Kills every process the harness started that still runs. */
export async function stopAll() {
  await Promise.all([...children].map((child) => child.stop()));
}

process.on('exit', () => {
  for (const child of children) child.proc.kill('SIGKILL');
});

/**
 * Spawns a long-running process whose stdout is a stream of JSON lines
 * (the X tools). `events` holds every parsed line; `next(match)` waits for
 * the first line after the cursor that matches and moves the cursor past it,
 * so a test reads the stream in order; `skipPast()` drops what came so far.
 * `env` replaces the environment; `stdin: 'pipe'` keeps the child's stdin
 * open for commands (proc.stdin).
 */
export function spawnLines(command, args, { name = path.basename(command), env = process.env, stdin = 'ignore' } = {}) {
  const proc = spawn(command, args, { env, stdio: [stdin, 'pipe', 'pipe'] });
  const events = [];
  let stderr = '';
  let partial = '';
  let cursor = 0;
  let exit = null;
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    for (const line of lines) if (line.trim()) events.push(JSON.parse(line));
  });
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => {
    const end = (code, signal, error) => {
      exit = { code, signal };
      if (error) stderr += `cannot start ${command}: ${error.message}`;
      children.delete(stream);
      resolve(exit);
    };
    proc.on('exit', (code, signal) => end(code, signal));
    proc.on('error', (error) => end(null, null, error));
  });
  const stream = {
    proc,
    events,
    exited,
    get stderr() {
      return stderr;
    },
    async next(match, { what = `a matching line from ${name}`, timeout = 10_000 } = {}) {
      const found = await waitUntil(
        () => {
          const index = events.findIndex((event, i) => i >= cursor && match(event));
          if (index >= 0) return { index };
          if (exit) throw new Error(`${name} ended (${JSON.stringify(exit)}): ${stderr.trim()}`);
          return null;
        },
        { what, timeout },
      );
      cursor = found.index + 1;
      return events[found.index];
    },
    skipPast() {
      cursor = events.length;
    },
    async stop() {
      if (!exit) proc.kill('SIGTERM');
      await exited;
    },
  };
  children.add(stream);
  return stream;
}

function tool(name) {
  return path.join(TOOLS, name);
}

// ---------------------------------------------------------------- the app

/**
 * Starts the application with its own HOME and XDG data and cache dirs,
 * under `home` (a fresh temp dir unless given, so a second start can reuse
 * the first one's storage). Returns a handle:
 *   pid, home, proc; stdout and stderr (text so far); exit (null while it
 *   runs, then { code, signal }); exited (promise of the same);
 *   findWindow() - waits for its "GlowHalo" window, returns the id;
 *   stop() - SIGTERM (then SIGKILL) if it still runs.
 * `env` adds to or, with undefined values, removes from the environment.
 * `app` runs another build of the shell (one with a test page embedded),
 * `args` gives it a command line.
 */
export function startApp({ home, env = {}, app: binary = APP, args = [] } = {}) {
  home ??= mkdtempSync(path.join(tmpdir(), 'glowhalo-e2e-'));
  const fullEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    ...env,
  };
  for (const [key, value] of Object.entries(fullEnv)) if (value === undefined) delete fullEnv[key];
  const proc = spawn(binary, args, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  let lineCursor = 0; // nextLine's place in stdout, in whole lines
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => (stdout += chunk));
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  const app = {
    proc,
    pid: proc.pid,
    home,
    exit: null,
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
    exited: null,
    /** Waits for the app to end; throws if it has not within the deadline. */
    async waitExit({ timeout = 15_000 } = {}) {
      return waitUntil(() => app.exit, { what: `pid ${app.pid} to end`, timeout });
    },
    /**
     * Waits for the first whole line of stdout after the last one this
     * returned that matches `pattern` (not /g), and returns it: the app's
     * debug lines (G_MESSAGES_DEBUG=GlowHalo) read in order.
     */
    async nextLine(pattern, { what = `a line matching ${pattern} from pid ${app.pid}`, timeout = 20_000 } = {}) {
      const found = await waitUntil(
        () => {
          const lines = stdout.split('\n').slice(0, -1);
          const index = lines.findIndex((line, i) => i >= lineCursor && pattern.test(line));
          if (index >= 0) return { index, line: lines[index] };
          if (app.exit) throw new Error(`${describeExit(app)}; stdout: ${JSON.stringify(stdout.slice(-2000))}`);
          return null;
        },
        { what, timeout },
      );
      lineCursor = found.index + 1;
      return found.line;
    },
    async findWindow({ timeout = 30_000 } = {}) {
      return waitUntil(
        async () => {
          if (app.exit) throw new Error(`${describeExit(app)} before its window appeared`);
          // xdotool matches names without regard to case, and GTK's hidden
          // leader window carries the program name: check the title exactly.
          const found = await run('xdotool', ['search', '--all', '--pid', String(app.pid), '--name', `^${TITLE}$`]);
          const ids = [];
          for (const id of found.stdout.split('\n').filter(Boolean).map(hex)) {
            if ((await windowTitle(id)) === TITLE) ids.push(id);
          }
          if (ids.length > 1) throw new Error(`pid ${app.pid} has ${ids.length} "${TITLE}" windows: ${ids}`);
          return ids.length === 1 ? ids[0] : null;
        },
        { what: `the "${TITLE}" window of pid ${app.pid}`, timeout },
      );
    },
    async stop() {
      if (!app.exit) {
        proc.kill('SIGTERM');
        const ended = await Promise.race([app.exited, sleep(3000)]);
        if (!ended) proc.kill('SIGKILL');
      }
      await app.exited;
    },
  };
  app.exited = new Promise((resolve) => {
    const end = (code, signal, error) => {
      app.exit = { code, signal };
      if (error) stderr += `cannot start ${binary}: ${error.message}`;
      children.delete(app);
      resolve(app.exit);
    };
    proc.on('exit', (code, signal) => end(code, signal));
    proc.on('error', (error) => end(null, null, error));
  });
  children.add(app);
  return app;
}

/**
 * A D-Bus session bus of the test's own: { address, stop() }. Commands
 * given on it reach only the instances started with its address.
 */
export async function sessionBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => (out += chunk));
  // Stopped with the other children too: a bus left running would keep
  // the test file from ending.
  const bus = {
    proc,
    stop: () => {
      children.delete(bus);
      proc.kill('SIGTERM');
    },
  };
  children.add(bus);
  bus.address = await waitUntil(() => (out.includes('\n') ? out.split('\n')[0] : null), { what: 'dbus-daemon to start' });
  return bus;
}

/**
 * Waits until `app` owns its name on the session bus at `address`: from
 * then on the command line reaches it (before, --show and --toggle would
 * start another instance and --hide would find none).
 */
export async function onBus(app, address) {
  const name = `app.zeb.glowhalo.Instance${app.pid}`;
  await waitUntil(
    async () => {
      if (app.exit) throw new Error(describeExit(app));
      const owned = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
        '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
      return owned.code === 0 && owned.stdout.trim() === '(true,)';
    },
    { what: `${name} on the session bus`, timeout: 20_000 },
  );
}

/** Runs `glowhalo ARGS...` (the command line) on the bus at `address`: { code, stdout, stderr }. */
export function glowhaloCommand(args, address, env = {}) {
  return run(APP, args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, ...env } });
}

/** The pids of the app's web content processes (WebKitWebProcess, below it). */
export function webProcesses(pid) {
  return descendants(pid).slice(1).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

/** Waits for the app's one web process, other than those in `not`, and returns its pid. */
export async function webProcess(app, not = []) {
  return waitUntil(
    () => {
      if (app.exit) throw new Error(describeExit(app));
      const found = webProcesses(app.pid).filter((p) => !not.includes(p));
      return found.length === 1 ? found[0] : null;
    },
    { what: `a web process of pid ${app.pid} other than ${not}`, timeout: 20_000 },
  );
}

/** A short account of how the app ended, with its stderr. */
export function describeExit(app) {
  const how = app.exit ? `exit code ${app.exit.code}, signal ${app.exit.signal}` : 'still running';
  return `glowhalo (pid ${app.pid}) ${how}; stderr: ${JSON.stringify(app.stderr.slice(-2000))}`;
}

/** Removes a temp home made by startApp. */
export function removeHome(home) {
  if (!home?.startsWith(tmpdir())) return;
  // WebKit's helper processes outlive the app for a moment and may still be
  // writing their caches there (Mesa's shader cache, on Debian 13): wait,
  // up to 10 s, until none runs with this HOME, then remove it, with a few
  // tries for a writer that could not be told apart.
  const until = Date.now() + 10_000;
  while (processesWithHome(home).length && Date.now() < until) sleepSync(50);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

/** Pids of the processes whose environment has HOME=`home`. */
function processesWithHome(home) {
  return readdirSync('/proc').filter((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`);
    } catch {
      return false; // ended meanwhile, or not ours to read
    }
  });
}

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// ---------------------------------------------------------------- X state

/** Window ids as 0x-hex text, whatever form they came in. */
export function hex(id) {
  return `0x${Number(id).toString(16)}`;
}

/** Geometry and visual of a window, from xwininfo. */
export async function windowInfo(id) {
  const text = await sh('xwininfo', '-id', id);
  const field = (label) => {
    const match = text.match(new RegExp(`^\\s*${label}:\\s*(.*)$`, 'm'));
    if (!match) throw new Error(`xwininfo -id ${id} has no "${label}" line:\n${text}`);
    return match[1].trim();
  };
  return {
    x: Number(field('Absolute upper-left X')),
    y: Number(field('Absolute upper-left Y')),
    width: Number(field('Width')),
    height: Number(field('Height')),
    depth: Number(field('Depth')),
    visualClass: field('Visual Class'),
    mapState: field('Map State'),
  };
}

/**
 * One property of a window, from xprop: its values as a list of texts
 * (strings unquoted), or null when the window does not have it.
 */
export async function windowProperty(id, name) {
  const text = await sh('xprop', '-id', id, '-notype', name);
  const match = text.match(new RegExp(`^${name}\\s*=\\s*(.*)$`, 's'));
  if (!match) return null;
  return [...match[1].matchAll(/"((?:[^"\\]|\\.)*)"|([^,\s][^,]*)/g)].map((m) => (m[1] ?? m[2]).trim());
}

/** A window's title: _NET_WM_NAME, else WM_NAME, else null. */
export async function windowTitle(id) {
  return (await windowProperty(id, '_NET_WM_NAME'))?.[0] ?? (await windowProperty(id, 'WM_NAME'))?.[0] ?? null;
}

/** The RandR monitors, primary first: { name, primary, x, y, width, height }. */
export async function monitors() {
  const text = await sh('xrandr', '--listmonitors');
  const list = [...text.matchAll(/^\s*\d+:\s+\+?(\*?)(\S+)\s+(\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({
    name: m[2],
    primary: m[1] === '*',
    width: Number(m[3]),
    height: Number(m[4]),
    x: Number(m[5]),
    y: Number(m[6]),
  }));
  if (!list.length) throw new Error(`no monitors in xrandr --listmonitors:\n${text}`);
  // An X server without a primary output treats the first one as primary.
  list.sort((a, b) => b.primary - a.primary);
  return list;
}

/**
 * The monitors as monitors() lists them, or null where there is no X
 * display or xrandr cannot list them: for a suite that skips itself
 * unless the screen is laid out as it needs.
 */
export async function monitorsIfAny() {
  if (!process.env.DISPLAY) return null;
  try {
    const result = await run('xrandr', ['--listmonitors']);
    return result.code === 0 ? await monitors() : null;
  } catch {
    return null;
  }
}

/**
 * A screenshot of the whole screen, or of the X window `window` alone:
 * { width, height, pixel(x, y) -> [r, g, b] }.
 */
export async function screenshot(window = 'root', { env = process.env } = {}) {
  const result = await run('import', ['-window', window, '-depth', '8', 'ppm:-'], { env, encoding: 'buffer' });
  if (result.code !== 0) throw new Error(`import -window ${window} failed: ${result.stderr}`);
  return parsePpm(result.stdout, 'import');
}

/** An 8-bit binary PPM image that `what` made, read as a screenshot. */
export function parsePpm(data, what) {
  // P6 header: magic, width, height, maxval, separated by white space.
  const header = data.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header || header[3] !== '255') throw new Error(`${what} did not produce an 8-bit binary PPM`);
  const [width, height] = [Number(header[1]), Number(header[2])];
  const offset = header[0].length;
  return {
    width,
    height,
    data,
    pixel(x, y) {
      const at = offset + (y * width + x) * 3;
      return [data[at], data[at + 1], data[at + 2]];
    },
  };
}

// ---------------------------------------------------------------- input

// No --sync: it waits for the pointer to move, forever if it is there already.
export async function movePointer(x, y) {
  await sh('xdotool', 'mousemove', String(x), String(y));
}

export async function click(button = 1) {
  await sh('xdotool', 'click', String(button));
}

/** Drags with the primary button from one root point to another, in steps. */
export async function drag(from, to, steps = 6) {
  await movePointer(from.x, from.y);
  await sh('xdotool', 'mousedown', '1');
  for (let i = 1; i <= steps; i++) {
    await movePointer(Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
  }
  await sh('xdotool', 'mouseup', '1');
}

// Half way across the band of the ring as it starts (400 across, centred
// on (400, 300)); a step up and a step down leave it on the band.
export const BAND = { x: 400 + 127, y: 300 + 127 };

/** Turns the wheel over the band, a step up and a step down, `pairs` times. */
export async function wheelOverBand(win, pairs) {
  await waitUntil(() => takesPointerAt(win, BAND), { what: `the band at (${BAND.x}, ${BAND.y}) to take the pointer` });
  await movePointer(BAND.x, BAND.y);
  const pair = ['click', '--delay', '1', '4', 'click', '--delay', '1', '5'];
  await sh('xdotool', ...Array.from({ length: pairs }, () => pair).flat());
}

export async function pressKey(key) {
  await sh('xdotool', 'key', key);
}

/** The window that the window manager says is active, or null. */
export async function activeWindow() {
  const text = await sh('xprop', '-root', '_NET_ACTIVE_WINDOW');
  const match = text.match(/window id # (0x[0-9a-f]+)/i);
  return match && Number(match[1]) ? hex(match[1]) : null;
}

/** Gives a window the keyboard focus through the window manager. */
export async function activate(id) {
  await sh('xdotool', 'windowactivate', '--sync', id);
}

// ---------------------------------------------------------------- watchers

/**
 * Watches a window's input shape (shape_watch). `inputEmpty()` is whether
 * pointer events pass through it now, as of the last change seen;
 * `waitInput(empty)` waits until that is so; `inputChanges()` lists the
 * input shape changes seen since the watch began.
 */
export async function watchShape(id) {
  const stream = spawnLines(tool('shape_watch'), [id]);
  await stream.next((e) => e.event === 'ready', { what: `shape_watch ${id} to start` });
  const inputEvents = () => stream.events.filter((e) => e.kind === 'input');
  return {
    id,
    stream,
    inputChanges: () => inputEvents().filter((e) => e.event === 'shape'),
    inputEmpty: () => inputEvents().at(-1).empty,
    async waitInput(empty, what) {
      await waitUntil(() => inputEvents().at(-1).empty === empty, {
        what: what ?? `the input shape of ${id} to become ${empty ? 'empty' : 'non-empty'}`,
        timeout: 5000,
      });
    },
    async waitUnshaped(what) {
      await waitUntil(() => inputEvents().at(-1).shaped === false, {
        what: what ?? `the whole of ${id} to take pointer input`,
        timeout: 5000,
      });
    },
    stop: () => stream.stop(),
  };
}

/**
 * Whether the window takes the pointer at root point `p` now: `p` lies on
 * the window and inside its input shape (shape_watch --query).
 */
export async function takesPointerAt(id, p) {
  const info = await windowInfo(id);
  const x = p.x - info.x;
  const y = p.y - info.y;
  if (x < 0 || y < 0 || x >= info.width || y >= info.height) return false;
  const shape = JSON.parse(await sh(tool('shape_watch'), '--query', id));
  return shape.rect_list.some(([rx, ry, w, h]) => x >= rx && x < rx + w && y >= ry && y < ry + h);
}

/** Whether every pointer event passes through a window now (shape_watch --query). */
export async function inputShapeEmpty(id) {
  return JSON.parse(await sh(tool('shape_watch'), '--query', id)).empty;
}

/** Starts window_watch for windows titled `title`; resolves once it listens. */
export async function watchWindows(title = TITLE) {
  const stream = spawnLines(tool('window_watch'), [title]);
  await stream.next((e) => e.event === 'ready', { what: 'window_watch to start' });
  return stream;
}

/**
 * Maps a plain window of one colour at `geometry` (WxH+X+Y) that reports the
 * presses and releases it receives; resolves with the stream once mapped.
 */
export async function clickRecorder(title, geometry, color = '2a6fdb') {
  const stream = spawnLines(tool('click_recorder'), ['--color', color, title, geometry]);
  const ready = await stream.next((e) => e.event === 'ready', { what: `click_recorder "${title}" to map` });
  stream.window = ready.window;
  return stream;
}

/**
 * Puts the pointer on `point` (root coordinates) and waits until the
 * window's input region takes it there (`captures`) or lets it through.
 */
export async function expectPointerDecision(shape, point, captures) {
  await movePointer(point.x, point.y);
  await waitUntil(async () => (await takesPointerAt(shape.id, point)) === captures, {
    what: `the window's input region to ${captures ? 'take' : 'let through'} the pointer at (${point.x}, ${point.y})`,
    timeout: 5000,
  });
}

// ---------------------------------------------------------------- evidence

/**
 * Saves what the screen shows now to `file` (the format follows the name's
 * extension, e.g. .png) and returns the path, so that a test that gives up
 * waiting for the screen can point at what it showed then.
 */
export async function saveScreenshot(file) {
  const result = await run('import', ['-window', 'root', file]);
  if (result.code !== 0) throw new Error(`import -window root ${file} failed: ${result.stderr}`);
  return file;
}

/** Whether every channel of `pixel` lies within `tolerance` of `colour`. */
export function nearColour(pixel, colour, tolerance) {
  return pixel.every((c, i) => Math.abs(c - colour[i]) <= tolerance);
}

/**
 * The window first maps 800 x 600 at the monitor's top-left (seen by
 * window_watch from its creation on), then the page stretches it over
 * exactly that monitor.
 */
export async function expectFirstMapThenCover(windows, win, monitor) {
  const map = await windows.next((e) => e.event === 'map' && e.window === win, { what: 'the first map' });
  assert.deepEqual(
    { x: map.x, y: map.y, width: map.width, height: map.height },
    { x: monitor.x, y: monitor.y, width: 800, height: 600 },
  );
  const expected = { x: monitor.x, y: monitor.y, width: monitor.width, height: monitor.height };
  await waitUntil(
    async () => {
      const { x, y, width, height } = await windowInfo(win);
      return JSON.stringify({ x, y, width, height }) === JSON.stringify(expected);
    },
    { what: `the window to cover the primary monitor ${JSON.stringify(expected)}`, timeout: 20_000 },
  );
}
