// What the running ring light costs, measured side by side in one run on
// the real binary. Run through bench/run.sh, which builds what is needed and
// provides the X display (Xvfb + metacity); see there for the options.
//
// Every figure is a median or a ratio of this run; nothing is compared with
// a fixed time here except to print whether a goal was met.
import { spawn, execFile } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { descendants } from '../tests/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(here, '..');
const OUT = path.join(here, 'out');
const XBENCH = path.join(OUT, 'xbench');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const BINARIES = {
  app: path.join(REPO, process.env.GLOWHALO_BUILD_DIR ?? 'build', 'shell/glowhalo'),
  nopoll: path.join(OUT, 'build-nopoll/shell/glowhalo'),
  poll: path.join(OUT, 'build-poll/shell/glowhalo'),
  probe: path.join(OUT, 'build-probe/shell/glowhalo'),
  // The two floors: WebKitGTK alone showing the same page (bench/bareview.c)
  // and the same ring drawn natively (bench/nativering.c).
  bareview: path.join(OUT, 'bareview'),
  nativering: path.join(OUT, 'nativering'),
};

const VIRTUAL_POINTER = path.join(REPO, process.env.GLOWHALO_BUILD_DIR ?? 'build', 'tests/tools/virtual_pointer');
const REMOTE_INPUT = path.join(REPO, process.env.GLOWHALO_BUILD_DIR ?? 'build', 'tests/tools/remote_input');
const FAKE_INPUT = path.join(REPO, process.env.GLOWHALO_BUILD_DIR ?? 'build', 'tests/tools/fake_input');
const KWIN_SCREENSHOT = path.join(REPO, process.env.GLOWHALO_BUILD_DIR ?? 'build', 'tests/tools/kwin_screenshot');

const quick = process.argv.includes('--quick');
// The display this run measures on: x11 (Xvfb + metacity, through
// scripts/with-display.sh) or wayland (headless sway, through
// scripts/with-sway.sh); bench/run.sh runs one of each and the table's
// sections come from the run of their display.
const SESSION = process.argv.find((arg) => arg.startsWith('--session='))?.slice(10) ?? 'x11';
const port = Number(process.env.GLOWHALO_BENCH_PORT ?? 47811);
const PLAN = quick
  ? { cpuSeconds: 10, rttCalls: 1000, passTrials: 20, memSeconds: 30, starts: 5, dragSeconds: 5, dragRounds: 1, lagSteps: 20, resizeSteps: 2000, restSeconds: 20, footprintSeconds: 20, soakSeconds: Number(process.env.SOAK_SECONDS ?? 120) }
  : { cpuSeconds: 30, rttCalls: 3000, passTrials: 50, memSeconds: 300, starts: 10, dragSeconds: 10, dragRounds: 3, lagSteps: 50, resizeSteps: 10_000, restSeconds: 60, footprintSeconds: 60, soakSeconds: 600 };
// Wheel steps a second while resizing (a brisk hand on a wheel).
const WHEEL_RATE = 40;
const SETTLE_MS = 5000;

// A number the page's script or the shell's configuration sets, read from
// the source, so that the figures below follow them.
function numberIn(file, pattern) {
  const found = readFileSync(path.join(REPO, file), 'utf8').match(pattern);
  if (!found) throw new Error(`${file} no longer has ${pattern}: bench/bench.mjs reads the ring's geometry from it`);
  return Number(found[1]);
}
const pageConstant = (name) => numberIn('src/main.js', new RegExp(`^const ${name} = (\\d+);`, 'm'));
const windowSize = (name) => numberIn('shell/src/app/config.cpp', new RegExp(`\\.${name} = ([\\d.]+),`));

// The ring's first size and its bounds, as the page has them.
const RING_SIZES = { first: pageConstant('DEFAULT_SIZE'), min: pageConstant('MIN_SIZE'), max: pageConstant('MAX_SIZE') };
// The band's share of the ring's size at the start.
const BAND_SHARE = numberIn('src/main.js', /^let ringThickness = ringSize \* ([\d.]+);/m);

// The page starts with the ring centred in the first viewport (the
// configured window, 800 x 600) and then stretches the window over the
// screen from (0, 0): the ring stays there, 400 across with a 40 px band,
// so its band runs 160 to 200 px from (400, 300). The fallback (no script)
// would draw it at the top left.
const RING_OUTER = RING_SIZES.first / 2;
const RING_INNER = RING_OUTER - RING_SIZES.first * BAND_SHARE;
const RING = { x: windowSize('width') / 2, y: windowSize('height') / 2, inner: RING_INNER, outer: RING_OUTER };
const onBand = (deg) => {
  const r = (RING.inner + RING.outer) / 2;
  const a = (deg * Math.PI) / 180;
  return [Math.round(RING.x + r * Math.cos(a)), Math.round(RING.y - r * Math.sin(a))];
};
const BRIGHT = [45, 135, 225, 315].map(onBand);
const DARK = [[RING.x, RING.y], [200, 20]];
const points = (list) => list.map(([x, y]) => `${x},${y}`).join(';');
const OFF_RING = [1200, 700];
// A drag takes the ring on a circle and leaves it this far to the right.
const DRAG_DX = 80;
const shifted = (list, dx) => list.map(([x, y]) => [x + dx, y]);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------- processes

function run(command, args, { env = process.env, timeout = 600_000, encoding = 'utf8' } = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { env, timeout, encoding, maxBuffer: 16 << 20 }, (error, stdout, stderr) =>
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr }),
    );
  });
}

async function xbench(...args) {
  const result = await run(XBENCH, args.map(String));
  if (result.code !== 0 && args[0] !== 'lit') {
    throw new Error(`xbench ${args.join(' ')} failed (${result.code}): ${result.stderr.trim()}`);
  }
  return result;
}

function isolatedEnv() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'glowhalo-bench-'));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
    },
  };
}

/** Starts a program with its own home; `stop()` ends it and its children. */
function launch(command, args = [], extraEnv = {}) {
  const { home, env } = isolatedEnv();
  const proc = spawn(command, args, { env: { ...env, ...extraEnv }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  let exited = false;
  const done = new Promise((resolve) => proc.on('exit', () => ((exited = true), resolve())));
  return {
    pid: proc.pid,
    get stderr() {
      return stderr;
    },
    get exited() {
      return exited;
    },
    async stop() {
      const tree = descendants(proc.pid);
      if (!exited) proc.kill('SIGTERM');
      await Promise.race([done, sleep(3000)]);
      if (!exited) proc.kill('SIGKILL');
      await done;
      // The web engine's processes end when their parent goes; wait for it.
      for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(30);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- /proc

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null;
  }
}

function comm(pid) {
  return (readProc(pid, 'comm') ?? '?').trim();
}

const CLK_TCK = 100;

/** User + system CPU seconds of one process so far (all its threads). */
function cpuSeconds(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return null;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLK_TCK;
}

/**
 * Per thread of a process: tid -> { name ("process/thread", or "process
 * main"), cpu seconds, context switches }, so that a run shows which
 * threads the time and the wakeups go to.
 */
function threadTimes(pid) {
  const out = {};
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  const processName = comm(pid);
  for (const tid of tids) {
    const stat = readProc(pid, `task/${tid}/stat`);
    const status = readProc(pid, `task/${tid}/status`) ?? '';
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const name = thread === processName ? `${processName} main` : `${processName}/${thread}`;
    const switches = ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']
      .map((key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0))
      .reduce((a, b) => a + b, 0);
    out[tid] = { name, cpu: (Number(fields[11]) + Number(fields[12])) / CLK_TCK, switches };
  }
  return out;
}

/**
 * Proportional set size, private (unshared) memory, and the PSS of
 * anonymous and shared memory only (not of mapped files, whose share moves
 * with whatever else on the machine maps the same libraries), in KiB.
 */
function memoryKiB(pid) {
  const text = readProc(pid, 'smaps_rollup') ?? '';
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return {
    pss: field('Pss'),
    private: field('Private_Clean') + field('Private_Dirty'),
    anon: field('Pss_Anon') + field('Pss_Shmem'),
  };
}

/** Busy CPU seconds of the whole machine (all cores) from /proc/stat. */
function machineBusySeconds() {
  const line = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const [user, nice, system, , , irq, softirq, steal] = line;
  return { busy: (user + nice + system + irq + softirq) / CLK_TCK, steal: steal / CLK_TCK };
}

/**
 * Xvfb and metacity, sway and its XWayland, or KWin (and its Xvfb) of
 * this display, for notes (their CPU is not the app's):
 * scripts/with-display.sh, with-sway.sh or with-kwin.sh, which runs this
 * script, started them too.
 */
function displayServers() {
  const found = {};
  for (const p of descendants(process.ppid)) {
    const name = comm(p);
    if (['Xvfb', 'Xorg', 'metacity', 'sway', 'Xwayland', 'kwin_wayland'].includes(name) && !found[name]) found[name] = p;
  }
  return found;
}

// ---------------------------------------------------------------- statistics

function quantile(values, q) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}
const median = (values) => quantile(values, 0.5);

// ---------------------------------------------------------------- the app

async function waitForRing(app, what) {
  const result = await xbench('lit', 30_000, points(BRIGHT), points(DARK));
  if (result.code !== 0 || app.exited) {
    throw new Error(`${what}: the ring did not appear in place within 30 s; stderr: ${app.stderr}`);
  }
}

async function findWindow(pid) {
  for (let i = 0; i < 400; i++) {
    const found = await run('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^GlowHalo$']);
    const ids = found.stdout.split('\n').filter(Boolean);
    for (const id of ids) {
      const name = await run('xprop', ['-id', id, '-notype', '_NET_WM_NAME']);
      if (/= "GlowHalo"$/m.test(name.stdout.trim())) return `0x${Number(id).toString(16)}`;
    }
    await sleep(25);
  }
  throw new Error(`no "GlowHalo" window of pid ${pid}`);
}

// ---------------------------------------------------------------- HTTP server

// Serves the page to MiniBrowser, with a stand-in for the shell's
// interface that answers the poll from script (no native bridge), and takes
// the round-trip times that the probe build of the page posts.
function startServer() {
  const rtt = { samples: [], grain: null, turnsPerGrain: null, waiters: [] };
  const stub = `<script>
window.glowhalo = (() => {
  const done = () => Promise.resolve(null);
  const handle = Object.freeze({ label: 'main', setSize: done, setPosition: done, setIgnorePointerEvents: done });
  return Object.freeze({
    currentWindow: () => handle,
    invoke: (name) => name === 'get_cursor_position'
      ? Promise.resolve([${OFF_RING[0]}, ${OFF_RING[1]}])
      : Promise.reject(new Error("command '" + name + "' not found")),
    exitProcess: done,
  });
})();
</script>`;
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer(async (req, res) => {
    if (req.method === 'POST' && req.url === '/rtt') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        res.end('ok');
        const batch = JSON.parse(body);
        rtt.grain = batch.grain;
        rtt.turnsPerGrain = batch.turnsPerGrain;
        rtt.samples.push(...batch.samples);
        for (const wake of rtt.waiters.splice(0)) wake();
      });
      return;
    }
    const name = req.url === '/' ? 'index.html' : path.basename(new URL(req.url, 'http://x').pathname);
    if (!['index.html', 'main.js', 'styles.css'].includes(name)) {
      res.writeHead(404).end();
      return;
    }
    let body = await readFile(path.join(REPO, 'src', name), 'utf8');
    if (name === 'index.html') body = body.replace('<head>', `<head>\n${stub}`);
    res.writeHead(200, { 'content-type': types[path.extname(name)], 'cache-control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', (error) =>
      reject(new Error(`cannot listen on 127.0.0.1:${port} (${error.code}); set GLOWHALO_BENCH_PORT to a free port`)),
    );
    server.listen(port, '127.0.0.1', () => resolve({ server, rtt }));
  });
}

// ---------------------------------------------------------------- measurements

/** CPU of every process of a running program over `seconds`, with references. */
async function measureCpu(pid, seconds) {
  const servers = displayServers();
  const procs = descendants(pid);
  const before = new Map(procs.map((p) => [p, cpuSeconds(p)]));
  const threadsBefore = new Map(procs.map((p) => [p, threadTimes(p)]));
  const serversBefore = Object.fromEntries(Object.entries(servers).map(([k, p]) => [k, cpuSeconds(p)]));
  const machineBefore = machineBusySeconds();
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const machineAfter = machineBusySeconds();
  const byName = {};
  let total = 0;
  for (const p of procs) {
    const a = before.get(p);
    const b = cpuSeconds(p);
    if (a === null || b === null) continue;
    const name = comm(p);
    byName[name] = (byName[name] ?? 0) + ((b - a) / wall) * 100;
    total += b - a;
  }
  // Threads that ran 0.1 % of a core or more, with their wakeups a second;
  // the wakeups of all threads, and the threads that woke at all.
  // Threads of one name are added up; a thread that came or went meanwhile
  // is left out.
  const byThread = {};
  for (const p of procs) {
    const a = threadsBefore.get(p);
    for (const [tid, b] of Object.entries(threadTimes(p))) {
      if (!a[tid]) continue;
      const entry = (byThread[b.name] ??= { name: b.name, percent: 0, switches: 0 });
      entry.percent += ((b.cpu - a[tid].cpu) / wall) * 100;
      entry.switches += (b.switches - a[tid].switches) / wall;
    }
  }
  const all = Object.values(byThread);
  const threads = all.filter((t) => t.percent >= 0.1);
  const waking = all.filter((t) => t.switches > 0);
  const wakeups = all.reduce((total, t) => total + t.switches, 0);
  threads.sort((x, y) => y.percent - x.percent);
  waking.sort((x, y) => y.switches - x.switches);
  const serverCpu = {};
  let serverTotal = 0;
  for (const [name, p] of Object.entries(servers)) {
    const d = cpuSeconds(p) - serversBefore[name];
    serverCpu[name] = (d / wall) * 100;
    serverTotal += d;
  }
  const machine = machineAfter.busy - machineBefore.busy;
  return {
    percent: (total / wall) * 100,
    byName,
    threads,
    waking,
    wakeups,
    serverCpu,
    // Everything else that ran on the machine meanwhile, in % of one core.
    otherLoad: ((machine - total - serverTotal) / wall) * 100,
    steal: ((machineAfter.steal - machineBefore.steal) / wall) * 100,
    processes: procs.length,
  };
}

/** A session bus of the bench's own: { address, stop() }. */
async function sessionBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => (out += chunk));
  for (let i = 0; i < 200 && !out.includes('\n'); i++) await sleep(25);
  if (!out.includes('\n')) throw new Error('dbus-daemon did not start');
  return { address: out.split('\n')[0], stop: () => proc.kill('SIGTERM') };
}

/**
 * Idle CPU of one run of the app, first with its ring shown and at rest,
 * then hidden with `glowhalo --hide` (same process, same bus).
 */
async function hiddenCpu({ park, ready }) {
  const bus = await sessionBus();
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  await park();
  const app = launch(BINARIES.app, [], env);
  try {
    await ready(app, 'glowhalo');
    await sleep(SETTLE_MS);
    const shown = await measureCpu(app.pid, PLAN.cpuSeconds);
    let hide = null;
    for (let i = 0; i < 40 && hide?.code !== 0; i++) {
      hide = await run(BINARIES.app, ['--hide'], { env: { ...process.env, ...env } });
      if (hide.code !== 0) await sleep(250);
    }
    if (hide.code !== 0) throw new Error(`glowhalo --hide failed (${hide.code}): ${hide.stderr}`);
    await sleep(SETTLE_MS);
    const hidden = await measureCpu(app.pid, PLAN.cpuSeconds);
    if (app.exited) throw new Error(`glowhalo ended during the measurement; stderr: ${app.stderr}`);
    return { shown, hidden };
  } finally {
    await app.stop();
    bus.stop();
  }
}

/** Whether the instance `pid` says its ring is shown (its D-Bus property Visible). */
async function ringVisible(pid, env) {
  const reply = await run('gdbus', ['call', '--session', '--dest', `app.zeb.glowhalo.Instance${pid}`, '--object-path',
    '/app/zeb/glowhalo', '--method', 'org.freedesktop.DBus.Properties.Get', 'app.zeb.glowhalo.Control', 'Visible'],
  { env: { ...process.env, ...env } });
  return reply.code === 0 ? reply.stdout.includes('true') : null;
}

/**
 * Idle CPU of one run with the ring lit only while a camera is on
 * (`glowhalo --when-camera`, watching a folder with one stand-in camera
 * node, GLOWHALO_CAMERA_DIR): first with the stand-in held open by the
 * bench (the ring shown, at rest), then closed (the ring hidden, the
 * watcher waiting for a camera). Same process, same bus.
 */
async function cameraHiddenCpu({ park, ready }) {
  const bus = await sessionBus();
  const cameras = mkdtempSync(path.join(os.tmpdir(), 'glowhalo-bench-cameras-'));
  const node = path.join(cameras, 'video0');
  writeFileSync(node, '');
  let camera = openSync(node, 'r');
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address, GLOWHALO_CAMERA_DIR: cameras };
  await park();
  const app = launch(BINARIES.app, ['--when-camera'], env);
  try {
    await ready(app, 'glowhalo');
    await sleep(SETTLE_MS);
    const shown = await measureCpu(app.pid, PLAN.cpuSeconds);
    closeSync(camera);
    camera = null;
    // The ring goes about 4 s after the last camera closed.
    let visible = true;
    for (let i = 0; i < 80 && visible !== false; i++) {
      await sleep(250);
      visible = await ringVisible(app.pid, env);
    }
    if (visible !== false) throw new Error(`the ring did not go when the camera closed; stderr: ${app.stderr}`);
    await sleep(SETTLE_MS);
    const hidden = await measureCpu(app.pid, PLAN.cpuSeconds);
    if (app.exited) throw new Error(`glowhalo ended during the measurement; stderr: ${app.stderr}`);
    return { shown, hidden };
  } finally {
    if (camera !== null) closeSync(camera);
    await app.stop();
    bus.stop();
    rmSync(cameras, { recursive: true, force: true });
  }
}

/**
 * The CPU `app` (from launch) takes once `ready()` has resolved and it has
 * settled, over PLAN.cpuSeconds; stops it in the end, also on a failure.
 */
async function settledCpu(app, label, ready = async () => {}) {
  try {
    await ready();
    await sleep(SETTLE_MS);
    const cpu = await measureCpu(app.pid, PLAN.cpuSeconds);
    if (app.exited) throw new Error(`${label} ended during the measurement; stderr: ${app.stderr}`);
    return cpu;
  } finally {
    await app.stop();
  }
}

async function idleCpu(label, command, args, { ringCheck = true, park = () => xbench('move', ...OFF_RING), ready = waitForRing, env = {} } = {}) {
  await park();
  const app = launch(command, args, env);
  return settledCpu(app, label, () => (ringCheck ? ready(app, label) : sleep(3000)));
}

async function roundTrip(rtt) {
  await xbench('move', ...OFF_RING);
  rtt.samples.length = 0;
  const app = launch(BINARIES.probe);
  try {
    await waitForRing(app, 'probe build');
    const deadline = Date.now() + PLAN.rttCalls * 16 * 3 + 30_000;
    while (rtt.samples.length < PLAN.rttCalls + 250) {
      if (Date.now() > deadline || app.exited) {
        throw new Error(`the probe page reported ${rtt.samples.length} round trips, not ${PLAN.rttCalls}`);
      }
      await new Promise((resolve) => {
        rtt.waiters.push(resolve);
        setTimeout(resolve, 1000);
      });
    }
  } finally {
    await app.stop();
  }
  // The first batch holds the start, while the page is still warming up.
  const samples = rtt.samples.slice(250, 250 + PLAN.rttCalls);
  return {
    calls: samples.length,
    median: median(samples),
    p99: quantile(samples, 0.99),
    max: Math.max(...samples),
    grain: rtt.grain,
    turnsPerGrain: rtt.turnsPerGrain,
  };
}

async function passThrough() {
  await xbench('move', ...OFF_RING);
  const app = launch(BINARIES.poll);
  try {
    await waitForRing(app, 'glowhalo');
    const window = await findWindow(app.pid);
    await sleep(1000);
    const result = await xbench('passthrough', window, OFF_RING.join(','), BRIGHT[0].join(','), PLAN.passTrials);
    const { trials, timeouts } = JSON.parse(result.stdout);
    return { trials: trials.length, timeouts, median: median(trials), p90: quantile(trials, 0.9), max: Math.max(...trials) };
  } finally {
    await app.stop();
  }
}

/**
 * Drags with `measure(label, binary)` PLAN.dragRounds times for each of the
 * region path and the poll path, in turns (so that a change of the
 * machine's load falls on both); per path the run of median CPU, with every
 * round's figure in `rounds`.
 */
async function dragRounds(measure, log) {
  const runs = { region: [], poll: [] };
  for (let round = 1; round <= PLAN.dragRounds; round++) {
    const of = PLAN.dragRounds > 1 ? ` (round ${round} of ${PLAN.dragRounds})` : '';
    log(`CPU during a drag, ${PLAN.dragSeconds} s: glowhalo (input region)${of}`);
    runs.region.push(await measure('glowhalo', BINARIES.app));
    log(`CPU during a drag, ${PLAN.dragSeconds} s: glowhalo polling the pointer${of}`);
    runs.poll.push(await measure('glowhalo polling', BINARIES.poll));
  }
  const pick = (list) => ({
    ...[...list].sort((a, b) => a.percent - b.percent)[(list.length - 1) >> 1],
    rounds: list.map((r) => r.percent),
    moved: list.every((r) => r.moved !== false),
  });
  return { region: pick(runs.region), poll: pick(runs.poll) };
}

/**
 * CPU of all the app's processes while the ring is dragged with the left
 * button for PLAN.dragSeconds (XTest motion at 60 steps a second), measured
 * over the drag's middle; then checks that the drag moved the ring.
 */
async function dragCpu(label, binary) {
  await xbench('move', ...OFF_RING);
  const app = launch(binary);
  try {
    await waitForRing(app, label);
    const window = await findWindow(app.pid);
    await sleep(1000);
    const drag = xbench('drag', window, BRIGHT[0].join(','), PLAN.dragSeconds + 1, DRAG_DX);
    await sleep(500);
    const cpu = await measureCpu(app.pid, PLAN.dragSeconds);
    const { steps, shapes } = JSON.parse((await drag).stdout);
    await xbench('move', ...OFF_RING);
    const moved = await xbench('lit', 5000, points(shifted(BRIGHT, DRAG_DX)), points(shifted(DARK, DRAG_DX)));
    if (moved.code !== 0) throw new Error(`${label}: the drag did not move the ring ${DRAG_DX} px to the right`);
    if (app.exited) throw new Error(`${label} ended during the drag; stderr: ${app.stderr}`);
    return { ...cpu, steps, shapes, dragSeconds: PLAN.dragSeconds + 1 };
  } finally {
    await app.stop();
  }
}

/**
 * Time from a ring move (an arrow key, a drag step) to the window's input
 * shape following it, as xbench regionlag measures it; region path.
 */
async function regionLag() {
  await xbench('move', ...OFF_RING);
  const app = launch(BINARIES.app);
  try {
    await waitForRing(app, 'glowhalo');
    const window = await findWindow(app.pid);
    await sleep(1000);
    const out = {};
    const machineBefore = machineBusySeconds();
    const t0 = process.hrtime.bigint();
    for (const mode of ['key', 'drag']) {
      const result = await xbench('regionlag', window, mode, BRIGHT[0].join(','), PLAN.lagSteps, `${RING.x},${RING.y}`, RING.outer);
      const { steps, paint, timeouts } = JSON.parse(result.stdout);
      out[mode] = {
        steps: steps.length,
        timeouts,
        median: median(steps),
        p99: quantile(steps, 0.99),
        max: Math.max(...steps),
        paint: { frames: paint.length, median: median(paint), p99: quantile(paint, 0.99) },
      };
      await xbench('move', ...OFF_RING);
      await sleep(500);
    }
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    out.machineLoad = ((machineBusySeconds().busy - machineBefore.busy) / wall) * 100;
    if (app.exited) throw new Error(`glowhalo ended while the ring moved; stderr: ${app.stderr}`);
    return out;
  } finally {
    await app.stop();
  }
}

// ---------------------------------------------------------------- two monitors

// The monitors session (bench/run.sh: dummy Xorg) lays out two monitors of
// the same size side by side, the primary on the left at (0, 0), so that
// M puts the ring at the same place on the right one, MONITOR_DX further.
const MONITOR_DX = 1280;

/** Starts `binary`, waits for the ring, and sends it to the other monitor with M. */
async function launchMoved(binary, label) {
  // A program that connects first to a dummy Xorg just laid out by xrandr
  // may be told of one monitor only; a query of the outputs settles it.
  await run('xrandr', ['--query']);
  await xbench('move', ...OFF_RING);
  const app = launch(binary);
  try {
    await waitForRing(app, label);
    const window = await findWindow(app.pid);
    await run('xdotool', ['windowactivate', '--sync', window, 'key', 'm']);
    const moved = await xbench('lit', 30_000, points(shifted(BRIGHT, MONITOR_DX)), points(shifted(DARK, MONITOR_DX)));
    if (moved.code !== 0 || app.exited) throw new Error(`${label}: M did not bring the ring to the other monitor; stderr: ${app.stderr}`);
    await xbench('move', OFF_RING[0] + MONITOR_DX, OFF_RING[1]);
    return { app, window };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

async function movedIdleCpu(binary, label) {
  const { app } = await launchMoved(binary, label);
  return settledCpu(app, label);
}

/** regionLag's figures for a ring sent to the other monitor first. */
async function movedRegionLag() {
  const { app, window } = await launchMoved(BINARIES.app, 'glowhalo');
  try {
    await sleep(1000);
    const out = {};
    for (const mode of ['key', 'drag']) {
      const at = shifted(BRIGHT, MONITOR_DX)[0].join(',');
      const result = await xbench('regionlag', window, mode, at, PLAN.lagSteps, `${RING.x + MONITOR_DX},${RING.y}`, RING.outer);
      if (result.code !== 0) throw new Error(`xbench regionlag ${mode}: ${result.stderr}`);
      const { steps, timeouts } = JSON.parse(result.stdout);
      out[mode] = { steps: steps.length, timeouts, median: median(steps), p99: quantile(steps, 0.99) };
      await xbench('move', OFF_RING[0] + MONITOR_DX, OFF_RING[1]);
      await sleep(500);
    }
    if (app.exited) throw new Error(`glowhalo ended while the ring moved; stderr: ${app.stderr}`);
    return out;
  } finally {
    await app.stop();
  }
}

/** PSS and private memory of a program's processes in MiB, in all and by process name. */
function memoryOf(pid) {
  const total = { pss: 0, private: 0, anon: 0, byName: {} };
  for (const p of descendants(pid)) {
    const m = memoryKiB(p);
    total.pss += m.pss / 1024;
    total.private += m.private / 1024;
    total.anon += m.anon / 1024;
    const name = comm(p);
    total.byName[name] = (total.byName[name] ?? 0) + m.pss / 1024;
  }
  return total;
}

async function memory() {
  await xbench('move', ...OFF_RING);
  const app = launch(BINARIES.app);
  try {
    await waitForRing(app, 'glowhalo');
    await sleep(SETTLE_MS);
    const start = memoryOf(app.pid);
    // The pointer circles in ten legs, with PSS read after each, so that a
    // level that settles after start can be told from one that keeps rising.
    const along = [];
    for (let leg = 0; leg < 10; leg++) {
      await xbench('circle', RING.x, RING.y, RING.inner - 60, RING.outer + 60, PLAN.memSeconds / 10);
      along.push(memoryOf(app.pid).pss);
    }
    await xbench('move', ...OFF_RING);
    await sleep(2000);
    if (app.exited) throw new Error(`glowhalo ended while the pointer circled; stderr: ${app.stderr}`);
    const end = memoryOf(app.pid);
    return {
      start,
      end,
      along,
      growth: end.pss - start.pss,
      privateGrowth: end.private - start.private,
      secondHalf: along[9] - along[4],
      processes: descendants(app.pid).length,
    };
  } finally {
    await app.stop();
  }
}

/** Resizes the ring with the wheel, `steps` steps from `size`; returns xbench's account. */
async function wheelSteps(window, size, steps) {
  const result = await xbench('wheel', window, RING.x, RING.y, size, RING_SIZES.min, RING_SIZES.max, steps, WHEEL_RATE);
  return JSON.parse(result.stdout);
}

/**
 * Memory over many resizes: a first minute of use (one sweep of the ring
 * through its sizes, then rest), then PLAN.resizeSteps wheel steps up and
 * down between the smallest and the largest ring, PSS read after every
 * fifth of them, then PLAN.restSeconds with the pointer off the ring.
 */
async function resizeMemory() {
  await xbench('move', ...OFF_RING);
  const app = launch(BINARIES.app);
  try {
    const t0 = Date.now();
    await waitForRing(app, 'glowhalo');
    const window = await findWindow(app.pid);
    const start = memoryOf(app.pid);
    const sweep = ((RING_SIZES.max - RING_SIZES.min) / 20) * 2;
    let last = await wheelSteps(window, RING_SIZES.first, sweep);
    let missed = last.missed;
    await xbench('move', ...OFF_RING);
    await sleep(Math.max(0, t0 + 60_000 - Date.now()));
    const firstMinute = memoryOf(app.pid);
    const along = [];
    const alongAnon = [];
    const chunk = Math.ceil(PLAN.resizeSteps / 5);
    let seconds = 0;
    for (let done = 0; done < PLAN.resizeSteps; done += chunk) {
      last = await wheelSteps(window, last.size, Math.min(chunk, PLAN.resizeSteps - done));
      missed += last.missed;
      seconds += last.seconds;
      const now = memoryOf(app.pid);
      along.push(now.pss);
      alongAnon.push(now.anon);
      if (app.exited) throw new Error(`glowhalo ended while resizing; stderr: ${app.stderr}`);
    }
    const afterSteps = memoryOf(app.pid);
    await xbench('move', ...OFF_RING);
    await sleep(PLAN.restSeconds * 1000);
    if (app.exited) throw new Error(`glowhalo ended while resting; stderr: ${app.stderr}`);
    const end = memoryOf(app.pid);
    return { start, firstMinute, along, alongAnon, afterSteps, end, missed, seconds, processes: descendants(app.pid).length };
  } finally {
    await app.stop();
  }
}

// ---------------------------------------------------------------- Wayland (headless sway)

// With nothing saved the ring is centred in the output from the start (the
// layer surface covers it at once): (640, 400) on the 1280 x 800 output.
const WL_RING = { x: 640, y: 400, inner: RING_INNER, outer: RING_OUTER };
const wlOnBand = (deg) => {
  const r = (WL_RING.inner + WL_RING.outer) / 2;
  const a = (deg * Math.PI) / 180;
  return [Math.round(WL_RING.x + r * Math.cos(a)), Math.round(WL_RING.y - r * Math.sin(a))];
};
const WL_BRIGHT = [45, 135, 225, 315].map(wlOnBand);
const WL_DARK = [[WL_RING.x, WL_RING.y], [200, 20]];

/**
 * The compositor's pointer through a tool of tests/tools that takes one
 * command a line: virtual_pointer on sway (one for the whole run and made
 * before any GTK client: sway 1.7 crashes when a pointer comes and goes
 * under GTK clients), remote_input on mutter. `send(line)` resolves on the
 * tool's answer.
 */
function startInputTool(file) {
  const name = path.basename(file);
  const proc = spawn(file, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = [];
  let ready;
  const connected = new Promise((resolve, reject) => {
    ready = resolve;
    proc.on('exit', (code) => reject(new Error(`${name} ended (${code}) before it connected`)));
  });
  let partial = '';
  let stderr = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    for (const line of lines.filter((l) => l.trim())) {
      const event = JSON.parse(line);
      if (event.event === 'ready') ready();
      else waiting.shift()?.(event);
    }
  });
  const send = (command) =>
    new Promise((resolve, reject) => {
      waiting.push((event) =>
        event.event === 'ok' ? resolve() : reject(new Error(`${name} ${command}: ${JSON.stringify(event)} ${stderr}`)),
      );
      proc.stdin.write(`${command}\n`);
    });
  return {
    connected,
    send,
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    async stop() {
      proc.stdin.end();
      await Promise.race([new Promise((resolve) => proc.on('exit', resolve)), sleep(2000)]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

/**
 * Whether the compositor's screen shows `bright` lit and `dark` unlit, as
 * xbench lit does: sway's through grim, KWin's through kwin_screenshot.
 */
async function swayShows(bright, dark) {
  const [tool, args] = SESSION === 'kwin' ? [KWIN_SCREENSHOT, []] : ['grim', ['-t', 'ppm', '-']];
  const shot = await run(tool, args, { encoding: 'buffer' });
  if (shot.code !== 0) throw new Error(`${path.basename(tool)} failed: ${shot.stderr}`);
  const data = shot.stdout;
  const header = data.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error('grim: not an 8-bit binary PPM');
  const width = Number(header[1]);
  const pixel = ([x, y]) => [...data.subarray(header[0].length + (y * width + x) * 3).subarray(0, 3)];
  return bright.every((p) => pixel(p).every((c) => c >= 200)) && dark.every((p) => pixel(p).every((c) => c < 60));
}

async function waitForSwayRing(app, what, bright = WL_BRIGHT, dark = WL_DARK) {
  const deadline = Date.now() + 30_000;
  while (!(await swayShows(bright, dark))) {
    if (app.exited) throw new Error(`${what} ended before the ring appeared; stderr: ${app.stderr}`);
    if (Date.now() > deadline) throw new Error(`${what}: the ring did not appear in place within 30 s; stderr: ${app.stderr}`);
    await sleep(200);
  }
}

/**
 * Like dragCpu on sway: the virtual pointer presses on the band, circles
 * 60 px at 60 steps a second, ends DRAG_DX to the right and releases.
 * `moved` says whether the ring followed.
 */
async function swayDragCpu(pointer, label, binary) {
  await pointer.move(...OFF_RING);
  const app = launch(binary);
  try {
    await waitForSwayRing(app, label);
    await sleep(1000);
    const [x, y] = WL_BRIGHT[0];
    const drag = (async () => {
      await pointer.move(x, y);
      await sleep(100);
      await pointer.send('press');
      const seconds = PLAN.dragSeconds + 1;
      const t0 = Date.now();
      let steps = 0;
      for (let next = t0; Date.now() - t0 < seconds * 1000; next += 1000 / 60) {
        const angle = (2 * Math.PI * (Date.now() - t0)) / 2000;
        await pointer.move(x + 60 * Math.sin(angle), y + 60 - 60 * Math.cos(angle));
        steps++;
        const wait = next + 1000 / 60 - Date.now();
        if (wait > 0) await sleep(wait);
      }
      await pointer.move(x + DRAG_DX, y);
      await sleep(100);
      await pointer.send('release');
      return { steps, seconds };
    })();
    await sleep(600);
    const cpu = await measureCpu(app.pid, PLAN.dragSeconds);
    const { steps, seconds } = await drag;
    await pointer.move(...OFF_RING);
    let moved = false;
    for (let i = 0; i < 10 && !moved; i++) {
      moved = await swayShows(shifted(WL_BRIGHT, DRAG_DX), shifted(WL_DARK, DRAG_DX));
      if (!moved) await sleep(300);
    }
    if (app.exited) throw new Error(`${label} ended during the drag; stderr: ${app.stderr}`);
    return { ...cpu, steps, dragSeconds: seconds, moved };
  } finally {
    await app.stop();
  }
}

// ---------------------------------------------------------------- the two floors

// The bare view and the native ring cover the monitor from the start, so
// their ring is in the middle of it (the 1280 x 800 screen of every session
// here); the app's is where it starts on this display (RING, WL_RING).
const SCREEN_MIDDLE = [640, 400];

/** Points on the band of a ring of the first size centred at (x, y), and two that stay dark. */
function ringPointsAt([x, y]) {
  const r = (RING_INNER + RING_OUTER) / 2;
  const bright = [45, 135, 225, 315].map((deg) => {
    const a = (deg * Math.PI) / 180;
    return [Math.round(x + r * Math.cos(a)), Math.round(y - r * Math.sin(a))];
  });
  return { bright, dark: [[x, y], [200, 20]] };
}

/**
 * The app and its two floors, each with where its ring shows: a bare
 * WebKitGTK view of the same page in the same kind of window and on the
 * rendering path the app takes here (the floor of this architecture), and
 * the same ring drawn with GTK and cairo (the floor of the job).
 */
function floorPrograms() {
  const appAt = SESSION === 'x11' ? [RING.x, RING.y] : [WL_RING.x, WL_RING.y];
  return [
    { key: 'app', label: 'glowhalo', command: BINARIES.app, args: [], at: appAt },
    { key: 'bare', label: 'bare WebKitGTK view, same page', command: BINARIES.bareview, args: [path.join(REPO, 'src')], at: SCREEN_MIDDLE },
    { key: 'native', label: 'native ring (GTK + cairo)', command: BINARIES.nativering, args: [], at: SCREEN_MIDDLE },
  ].map((program) => ({ ...program, ...ringPointsAt(program.at) }));
}

/** Whether the screen shows `bright` lit and `dark` unlit now (xbench on X11, grim on sway). */
async function screenShows(bright, dark) {
  if (SESSION === 'x11') return (await run(XBENCH, ['lit', '0', points(bright), points(dark)])).code === 0;
  return swayShows(bright, dark);
}

/** Waits for `program`'s ring (launched as `app`) on the screen. */
async function waitForProgramRing(app, program) {
  if (SESSION === 'x11') {
    const result = await xbench('lit', 30_000, points(program.bright), points(program.dark));
    if (result.code !== 0 || app.exited) throw new Error(`${program.label}: the ring did not appear in place within 30 s; stderr: ${app.stderr}`);
  } else {
    await waitForSwayRing(app, program.label, program.bright, program.dark);
  }
}

const parkPointer = (pointer) => (pointer ? pointer.move(...OFF_RING) : xbench('move', ...OFF_RING));

/**
 * Memory, threads and processes of a program's process tree, per process
 * (in MiB): PSS, its anonymous and shared parts, USS, the threads and how
 * many of them are Mesa's software GL (llvmpipe).
 */
function footprintOf(pid) {
  const processes = [];
  for (const p of descendants(pid)) {
    const text = readProc(p, 'smaps_rollup');
    if (!text) continue;
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) / 1024;
    let names = [];
    try {
      names = readdirSync(`/proc/${p}/task`).map((tid) => (readProc(p, `task/${tid}/comm`) ?? '?').trim());
    } catch {
      continue;
    }
    processes.push({
      name: comm(p),
      pss: field('Pss'),
      anon: field('Pss_Anon'),
      shmem: field('Pss_Shmem'),
      uss: field('Private_Clean') + field('Private_Dirty'),
      threads: names.length,
      gl: names.filter((n) => n.startsWith('llvmpipe')).length,
    });
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { processes, pss: sum('pss'), anon: sum('anon'), shmem: sum('shmem'), uss: sum('uss'), threads: sum('threads'), gl: sum('gl') };
}

/**
 * Each program at rest: its footprint PLAN.footprintSeconds after start,
 * then its idle CPU and wakeups over PLAN.cpuSeconds, the pointer off the
 * ring. One program at a time, in turn.
 */
async function footprints(pointer, log) {
  const out = {};
  for (const program of floorPrograms()) {
    log(`footprint: ${program.label}, ${PLAN.footprintSeconds} s after start, then ${PLAN.cpuSeconds} s of idle CPU`);
    await parkPointer(pointer);
    const t0 = Date.now();
    const app = launch(program.command, program.args);
    try {
      await waitForProgramRing(app, program);
      await sleep(Math.max(0, t0 + PLAN.footprintSeconds * 1000 - Date.now()));
      const memory = footprintOf(app.pid);
      const cpu = await measureCpu(app.pid, PLAN.cpuSeconds);
      if (app.exited) throw new Error(`${program.label} ended during the measurement; stderr: ${app.stderr}`);
      out[program.key] = { program, memory, cpu };
    } finally {
      await app.stop();
    }
  }
  return out;
}

/** Exec to the first frame with the ring in place, on sway: grim until it shows (ms). */
async function swayStartTime(program) {
  const t0 = process.hrtime.bigint();
  const app = launch(program.command, program.args);
  try {
    await waitForSwayRing(app, program.label, program.bright, program.dark);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  } finally {
    await app.stop();
  }
}

/** Start-up of the app and its two floors, PLAN.starts each, in turns. */
async function floorStarts(pointer) {
  await parkPointer(pointer);
  const programs = floorPrograms();
  const times = Object.fromEntries(programs.map((p) => [p.key, []]));
  for (let i = 0; i < PLAN.starts; i++) {
    for (const program of programs) {
      // The screen must be dark where the ring will be: the last one is gone.
      for (let j = 0; j < 100 && !(await screenShows([], program.bright)); j++) await sleep(30);
      if (SESSION === 'x11') {
        const { home, env } = isolatedEnv();
        const result = await run(XBENCH, ['startup', '15000', points(program.bright), points(program.dark), '--', program.command, ...program.args], { env });
        rmSync(home, { recursive: true, force: true });
        const line = JSON.parse(result.stdout.trim().split('\n').at(-1) ?? '{}');
        if (line.error || result.code !== 0) throw new Error(`${program.label}, start ${i + 1}: ${line.error ?? result.stderr}`);
        times[program.key].push(line.ready_ms);
      } else {
        times[program.key].push(await swayStartTime(program));
      }
      await sleep(500);
    }
  }
  const summary = (list) => ({ starts: list.length, median: median(list), min: Math.min(...list), max: Math.max(...list) });
  return Object.fromEntries(programs.map((p) => [p.key, { program: p, ...summary(times[p.key]) }]));
}

// ---------------------------------------------------------------- the soak

/**
 * The ring driven as a person drives it, on X11 (XTest through xdotool and
 * xbench) or on sway (the virtual pointer and wtype). Every round leaves
 * the ring where it started, at its first size, its sliders at the bottom,
 * the help card closed, so that the next round finds it there; the round
 * checks that it does.
 */
function soakDriver({ pointer, window, env, at }) {
  const [cx, cy] = at;
  const band = RING_OUTER - RING_SIZES.first * BAND_SHARE / 2;
  // Where the band is taken: up and to the right, clear of the sliders
  // (left and right), the label (top) and the buttons (bottom).
  const [gx, gy] = [cx + band * Math.SQRT1_2, cy - band * Math.SQRT1_2];
  const x11 = SESSION === 'x11';
  const xdo = async (...args) => {
    const result = await run('xdotool', args.map(String));
    if (result.code !== 0) throw new Error(`xdotool ${args.join(' ')}: ${result.stderr}`);
  };
  const move = (x, y) => (x11 ? xbench('move', Math.round(x), Math.round(y)) : pointer.move(x, y));
  const press = () => (x11 ? xdo('mousedown', 1) : pointer.send('press'));
  const release = () => (x11 ? xdo('mouseup', 1) : pointer.send('release'));
  const click = async (x, y) => {
    await move(x, y);
    await press();
    await sleep(30);
    await release();
    await sleep(60);
  };
  // A drag of the band from `x0` to `x0 + dx`, the pointer going round a
  // small loop on its way, 60 steps a second.
  const drag = async (x0, y0, dx) => {
    await move(x0, y0);
    await sleep(50);
    await press();
    const steps = 60;
    for (let i = 1; i <= steps; i++) {
      const t = i / steps;
      await move(x0 + dx * t + 30 * Math.sin(2 * Math.PI * t), y0 + 30 - 30 * Math.cos(2 * Math.PI * t));
      await sleep(16);
    }
    await release();
    await sleep(100);
  };
  const wheel = async (x, y, n) => {
    // n > 0: the ring grows (wheel up), n < 0: it shrinks.
    if (x11) {
      await move(x, y);
      await xdo('click', '--repeat', Math.abs(n), '--delay', 60, n > 0 ? 4 : 5);
    } else {
      for (let i = 0; i < Math.abs(n); i++) {
        await pointer.send(`wheel ${Math.round(x)} ${Math.round(y)} ${n > 0 ? -1 : 1}`);
        await sleep(60);
      }
    }
  };
  const keys = async (...names) => {
    if (x11) {
      await xdo('windowactivate', '--sync', window);
      await xdo('key', '--delay', 60, ...names);
    } else {
      // The overlay takes the keyboard once pressed: a click on the band
      // first. wtype's new keyboard loses a key sent before the client has
      // its keymap: it waits 300 ms first, as the tests' typing does.
      await click(gx, gy);
      const args = ['-s', '300', '-d', '60'];
      for (const name of names) args.push('-k', name);
      const result = await run('wtype', args);
      if (result.code !== 0) throw new Error(`wtype ${args.join(' ')}: ${result.stderr}`);
    }
  };
  // A slider at `sx`: clicks along it, a drag up it, and back to its bottom.
  const slider = async (sx) => {
    for (const dy of [-20, -8, 5, 15, -15]) await click(sx, cy + dy);
    await move(sx, cy + 22);
    await press();
    for (let y = cy + 22; y >= cy - 22; y -= 4) {
      await move(sx, y);
      await sleep(16);
    }
    for (let y = cy - 22; y <= cy + 30; y += 4) {
      await move(sx, y);
      await sleep(16);
    }
    await release();
    // The bottom of the track is the least value.
    await click(sx, cy + 23);
  };
  const control = async (...args) => {
    const result = await run(BINARIES.app, args, { env: { ...process.env, ...env } });
    if (result.code !== 0) throw new Error(`glowhalo ${args.join(' ')} failed (${result.code}): ${result.stderr}`);
  };
  return {
    async round(n) {
      await drag(gx, gy, DRAG_DX);
      await drag(gx + DRAG_DX, gy, -DRAG_DX);
      await wheel(gx, gy, 4);
      await wheel(gx, gy, -4);
      await keys('plus', 'plus', 'plus', 'minus', 'minus', 'minus', 'Right', 'Right', 'Down', 'Left', 'Left', 'Up', 'h');
      await sleep(300);
      await keys('h');
      await slider(cx - band);
      await slider(cx + band);
      if (n % 3 === 0) {
        await control('--hide');
        await sleep(500);
        await control('--show');
      }
      await parkPointer(pointer);
    },
  };
}

/**
 * A session of use: PLAN.soakSeconds of rounds (soakDriver), then
 * PLAN.restSeconds of rest; the tree's memory per process at start, after
 * the first minute, after each fifth and at the end.
 */
async function soak(pointer, log) {
  const bus = await sessionBus();
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const [program] = floorPrograms();
  await parkPointer(pointer);
  const app = launch(program.command, program.args, env);
  try {
    await waitForProgramRing(app, program);
    const window = SESSION === 'x11' ? await findWindow(app.pid) : null;
    const driver = soakDriver({ pointer, window, env, at: program.at });
    await sleep(SETTLE_MS);
    const start = footprintOf(app.pid);
    const t0 = Date.now();
    const along = [];
    let firstMinute = null;
    let rounds = 0;
    for (let fifth = 1; fifth <= 5; fifth++) {
      while (Date.now() - t0 < (PLAN.soakSeconds * 1000 * fifth) / 5) {
        await driver.round(++rounds);
        if (app.exited) throw new Error(`glowhalo ended during the soak; stderr: ${app.stderr}`);
        try {
          await waitForProgramRing(app, program);
        } catch (error) {
          const shot = path.join(OUT, 'soak-failure.png');
          await (SESSION === 'x11' ? run('import', ['-window', 'root', shot]) : run('grim', [shot]));
          throw new Error(`soak round ${rounds} left the ring elsewhere (the screen: ${shot}): ${error.message}`);
        }
        if (!firstMinute && Date.now() - t0 >= 60_000) firstMinute = footprintOf(app.pid);
      }
      along.push(footprintOf(app.pid));
      log(`soak: fifth ${fifth} done, ${rounds} rounds, PSS ${along.at(-1).pss.toFixed(1)} MiB`);
    }
    firstMinute ??= along[0];
    await sleep(PLAN.restSeconds * 1000);
    if (app.exited) throw new Error(`glowhalo ended while resting; stderr: ${app.stderr}`);
    const end = footprintOf(app.pid);
    return { start, firstMinute, along, end, rounds, seconds: (Date.now() - t0) / 1000 - PLAN.restSeconds };
  } finally {
    await app.stop();
    bus.stop();
  }
}

// ---------------------------------------------------------------- report

// Fixed digits; a value that rounds to zero prints without a sign.
const f = (n, digits = 2) => (Number.isFinite(n) ? (Math.abs(n) < 0.5 * 10 ** -digits ? 0 : n).toFixed(digits) : 'n/a');
const goal = (ok) => (ok ? 'met' : 'NOT met');

/** The table's rows for a shown-then-hidden run. */
function hiddenRows(out, row, list, where, shown, hidden, camera = false) {
  const difference = hidden.percent - shown.percent;
  out.push(camera
    ? `12. Idle CPU on ${where} over ${PLAN.cpuSeconds} s, one process lit only while a camera is on (glowhalo --when-camera): a stand-in camera in use, then none (% of one core, all processes)`
    : `11. Idle CPU on ${where} over ${PLAN.cpuSeconds} s, the same process shown at rest and then hidden (% of one core, all processes)`);
  row(camera ? 'glowhalo shown, a camera in use, pointer off the ring' : 'glowhalo shown, pointer off the ring', f(shown.percent), `(${list(shown.byName)})`);
  row(camera ? 'glowhalo hidden, watching for a camera' : 'glowhalo hidden (glowhalo --hide)', f(hidden.percent), `(${list(hidden.byName)})`);
  row('hidden - shown (points)', f(difference), `goal <= 0.3: ${goal(difference <= 0.3)}`);
  out.push(`  rest of the machine meanwhile (% of one core): ${f(shown.otherLoad, 1)} / ${f(hidden.otherLoad, 1)}`);
}

async function main() {
  const needs = {
    x11: { xbench: XBENCH, MiniBrowser: MINIBROWSER },
    monitors: { xbench: XBENCH },
    wayland: { virtual_pointer: VIRTUAL_POINTER },
    gnome: { remote_input: REMOTE_INPUT },
    kwin: { fake_input: FAKE_INPUT, kwin_screenshot: KWIN_SCREENSHOT },
  }[SESSION];
  for (const [name, file] of Object.entries({ ...BINARIES, ...needs })) {
    if (!existsSync(file)) throw new Error(`${name}: ${file} is missing; bench/run.sh builds what is needed`);
  }
  // On sway the virtual pointer comes first, before any GTK client.
  const tool = { wayland: VIRTUAL_POINTER, gnome: REMOTE_INPUT, kwin: FAKE_INPUT }[SESSION];
  const pointer = tool ? startInputTool(tool) : null;
  if (pointer) await pointer.connected;
  const { server, rtt } = await startServer();
  const log = (text) => process.stderr.write(`bench: ${text}\n`);
  try {
    const webkit = (await run('pkg-config', ['--modversion', 'webkit2gtk-4.1'])).stdout.trim();
    const cpuModel = (readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m) ?? [])[1] ?? '?';
    const load = os.loadavg().map((n) => n.toFixed(2)).join(' ');

    const out = [];
    const row = (label, value, extra = '') => out.push(`  ${label.padEnd(50)}${value.padStart(10)}  ${extra}`);
    const signed = (n) => `${n >= 0 ? '+' : ''}${f(n, 1)}`;
    const list = (entries, digits = 2) => Object.entries(entries).map(([name, v]) => `${name} ${f(v, digits)}`).join(', ');

    // Idle CPU of glowhalo against the floor (no pass-through) on one
    // compositor, and the price of the input region.
    const regionPrice = async ({ who, title, app: appLabel, opts }) => {
      log(`${who} idle CPU, ${PLAN.cpuSeconds} s each: glowhalo (input region)`);
      const app = await idleCpu('glowhalo', BINARIES.app, [], opts);
      log(`${who} idle CPU: glowhalo with no pass-through`);
      const floor = await idleCpu('glowhalo without pass-through', BINARIES.nopoll, [], opts);
      const price = app.percent - floor.percent;
      out.push(`${title} over ${PLAN.cpuSeconds} s, ring shown, pointer resting off the ring (% of one core, all processes)`);
      row(appLabel, f(app.percent), `(${list(app.byName)})`);
      row('floor: no pass-through (no region, no poll)', f(floor.percent), `(${list(floor.byName)})`);
      row('region price: glowhalo - floor (points)', f(price), `goal <= 0.3: ${goal(price <= 0.3)}`);
      out.push(`  not the app's, same intervals: glowhalo run: ${list(app.serverCpu)}; floor run: ${list(floor.serverCpu)}`);
      out.push(`  rest of the machine meanwhile (% of one core): ${f(app.otherLoad, 1)} / ${f(floor.otherLoad, 1)}`);
    };

    const ratio = (a, b) => `${f(a / b, 2)}x`;
    const mib = (n) => f(n, 1);
    const perProcess = (memory) =>
      memory.processes.map((p) => `${p.name} ${mib(p.pss)} (anon ${mib(p.anon)}, shared ${mib(p.shmem)}, USS ${mib(p.uss)}; ${p.threads} threads${p.gl ? `, ${p.gl} llvmpipe` : ''})`).join('; ');
    const wakeList = (cpu, count = 12) =>
      cpu.waking.slice(0, count).map((t) => `${t.name} ${f(t.switches, 1)}/s (${f(t.percent)} %)`).join(', ') || 'no thread woke';

    // The app against its two floors at start-up.
    const startRows = (starts, where) => {
      const { app, bare, native } = starts;
      out.push(`5. Start-up on ${where}, exec to the first frame with the ring in place, ${app.starts} starts each, in turns: glowhalo against its two floors`);
      if (SESSION !== 'x11') out.push('  (timed by screenshots until the ring shows: each figure holds up to one screenshot\'s time)');
      row('glowhalo: median (ms)', f(app.median, 0), `min / max ${f(app.min, 0)} / ${f(app.max, 0)}; goal < 500: ${goal(app.median < 500)}`);
      row('bare WebKitGTK view, same page: median (ms)', f(bare.median, 0), `min / max ${f(bare.min, 0)} / ${f(bare.max, 0)}`);
      row('native ring (GTK + cairo): median (ms)', f(native.median, 0), `min / max ${f(native.min, 0)} / ${f(native.max, 0)}`);
      row('ratio glowhalo / bare view', ratio(app.median, bare.median), `goal <= 1.2x: ${goal(app.median <= 1.2 * bare.median)}`);
      row('ratio glowhalo / native ring', ratio(app.median, native.median), '(what the web engine costs at start)');
    };

    // The app against its two floors at rest: memory, threads, idle CPU.
    const footprintRows = (runs, where) => {
      const { app, bare, native } = runs;
      out.push(`15. Footprint on ${where}, ${PLAN.footprintSeconds} s after start, and idle CPU over the ${PLAN.cpuSeconds} s after that, pointer off the ring: glowhalo against its two floors (MiB of PSS; % of one core)`);
      for (const run of [app, bare, native]) {
        const m = run.memory;
        row(run.program.label, mib(m.pss), `anon + shared ${mib(m.anon + m.shmem)} (anon ${mib(m.anon)}, shared ${mib(m.shmem)}), USS ${mib(m.uss)}; ${m.threads} threads in ${m.processes.length} processes`);
        out.push(`    ${perProcess(m)}`);
      }
      const anon = (run) => run.memory.anon + run.memory.shmem;
      row('anon + shared: glowhalo / bare view', ratio(anon(app), anon(bare)), `goal <= 1.1x: ${goal(anon(app) <= 1.1 * anon(bare))}`);
      row('anon + shared: glowhalo / native ring', ratio(anon(app), anon(native)), '(what the web engine costs in memory)');
      row('PSS: glowhalo / bare view, / native ring', `${ratio(app.memory.pss, bare.memory.pss)} ${ratio(app.memory.pss, native.memory.pss)}`, '(file-backed PSS moves with whatever else maps the same libraries)');
      row('threads: glowhalo / bare view / native ring', `${app.memory.threads} / ${bare.memory.threads} / ${native.memory.threads}`);
      const glProcesses = app.memory.processes.filter((p) => p.gl > 1);
      row('GL threads (llvmpipe) of glowhalo, per process', app.memory.processes.map((p) => `${p.gl}`).join(' / '),
        `(${app.memory.processes.map((p) => p.name).join(' / ')}; bare view ${bare.memory.processes.map((p) => p.gl).join(' / ')}; ` +
          `${os.cpus().length} cores) goal: no thread per core: ${goal(!glProcesses.length)}`);
      row('idle CPU: glowhalo', f(app.cpu.percent), `${f(app.cpu.wakeups, 1)} wakeups/s (${list(app.cpu.byName)})`);
      row('idle CPU: bare view', f(bare.cpu.percent), `${f(bare.cpu.wakeups, 1)} wakeups/s (${list(bare.cpu.byName)})`);
      row('idle CPU: native ring', f(native.cpu.percent), `${f(native.cpu.wakeups, 1)} wakeups/s`);
      const price = app.cpu.percent - bare.cpu.percent;
      row('idle: glowhalo - bare view (points)', f(price), `goal <= 0.05: ${goal(price <= 0.05)}`);
      row('wakeups/s: glowhalo - bare view', f(app.cpu.wakeups - bare.cpu.wakeups, 1));
      out.push(`  where glowhalo's wakeups go, by thread: ${wakeList(app.cpu)}`);
      out.push(`  the bare view's: ${wakeList(bare.cpu)}`);
      out.push(`  rest of the machine meanwhile (% of one core): ${[app, bare, native].map((r) => f(r.cpu.otherLoad, 1)).join(' / ')}`);
    };

    // A session of use and the memory it leaves.
    const soakRows = (m, where) => {
      out.push(`16. Soak on ${where}: ${f(m.seconds, 0)} s of use (${m.rounds} rounds of two drags, 8 wheel steps, 12 keys, the help card, both sliders clicked and dragged; hide and show every third), then ${PLAN.restSeconds} s of rest: the tree's memory (MiB)`);
      const at = (label, fp) => row(label, mib(fp.pss), `USS ${mib(fp.uss)}, anon + shared ${mib(fp.anon + fp.shmem)} (${fp.processes.map((p) => `${p.name} ${mib(p.pss)} / USS ${mib(p.uss)}`).join(', ')})`);
      at('PSS at start', m.start);
      at('after the first minute', m.firstMinute);
      m.along.forEach((fp, i) => at(`after fifth ${i + 1}`, fp));
      at(`after ${PLAN.restSeconds} s of rest`, m.end);
      const pss = m.end.pss - m.firstMinute.pss;
      const uss = m.end.uss - m.firstMinute.uss;
      const anon = m.end.anon + m.end.shmem - m.firstMinute.anon - m.firstMinute.shmem;
      row('PSS: end - first minute', signed(pss), `goal <= 15 MiB: ${goal(pss <= 15)}`);
      row('USS: end - first minute', signed(uss), `goal <= 15 MiB: ${goal(uss <= 15)}`);
      row('anon + shared: end - first minute', signed(anon), `goal <= 15 MiB: ${goal(anon <= 15)}`);
      out.push(`  by process, end - first minute (PSS / USS): ${m.end.processes.map((p) => {
        const first = m.firstMinute.processes.find((q) => q.name === p.name);
        return first ? `${p.name} ${signed(p.pss - first.pss)} / ${signed(p.uss - first.uss)}` : `${p.name} (new)`;
      }).join(', ')}`);
    };

    const SECTIONS = {
      async cpu() {
        log(`idle CPU, ${PLAN.cpuSeconds} s each: glowhalo (input region)`);
        const app = await idleCpu('glowhalo', BINARIES.app);
        log('idle CPU: glowhalo with no pass-through');
        const floor = await idleCpu('glowhalo without pass-through', BINARIES.nopoll);
        log('idle CPU: glowhalo polling the pointer');
        const poll = await idleCpu('glowhalo polling', BINARIES.poll);
        log('idle CPU: MiniBrowser with the same page');
        // Painted as glowhalo paints it: with the CPU where there is no GPU.
        const cpuPainting = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'))
          ? {}
          : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? '1' };
        const mini = await idleCpu('MiniBrowser', MINIBROWSER, [`http://127.0.0.1:${port}/`], { ringCheck: false, env: cpuPainting });
        const price = app.percent - floor.percent;
        const pollPrice = poll.percent - floor.percent;
        const threadList = (cpu) =>
          cpu.threads.map((t) => `${t.name} ${f(t.percent)} % (${f(t.switches, 0)} wakeups/s)`).join(', ') ||
          'no thread at 0.1 % or more';
        out.push(`1. Idle CPU over ${PLAN.cpuSeconds} s, ring shown, pointer resting off the ring (% of one core, all processes)`);
        row('glowhalo (input region)', f(app.percent), `(${list(app.byName)})`);
        row('floor: no pass-through (no region, no poll)', f(floor.percent), `(${list(floor.byName)})`);
        row('poll path (reference build: polls every 16 ms)', f(poll.percent), `(${list(poll.byName)})`);
        row('MiniBrowser, same page, poll answered in script', f(mini.percent), `(${list(mini.byName)}; painting as glowhalo's)`);
        row('region price: glowhalo - floor (points)', f(price), `goal <= 0.3: ${goal(price <= 0.3)}`);
        row('poll price: poll path - floor (points)', f(pollPrice), '(what the input region saves)');
        row('ratio glowhalo / floor', `${f(app.percent / floor.percent, 1)}x`);
        row('ratio poll path / floor', `${f(poll.percent / floor.percent, 1)}x`);
        row('ratio poll path / MiniBrowser', `${f(poll.percent / mini.percent, 1)}x`, '(the bridge against a poll answered in script)');
        out.push(`  where glowhalo's time goes, by thread: ${threadList(app)}`);
        out.push(`  the poll path's, by thread: ${threadList(poll)}`);
        out.push(`  MiniBrowser's, by thread: ${threadList(mini)}`);
        out.push(
          `  not the app's, same intervals: glowhalo run: ${list(app.serverCpu)}; floor run: ${list(floor.serverCpu)}; ` +
            `poll run: ${list(poll.serverCpu)}; MiniBrowser run: ${list(mini.serverCpu)}`,
        );
        out.push(
          `  rest of the machine meanwhile (% of one core): ${[app, floor, poll, mini].map((c) => f(c.otherLoad, 1)).join(' / ')}` +
            `; steal ${[app, floor, poll, mini].map((c) => f(c.steal, 1)).join(' / ')}`,
        );
      },
      async hidden() {
        log(`idle CPU, ${PLAN.cpuSeconds} s each: glowhalo shown at rest, then hidden (glowhalo --hide)`);
        const { shown, hidden } = await hiddenCpu({ park: () => xbench('move', ...OFF_RING), ready: waitForRing });
        hiddenRows(out, row, list, 'X11', shown, hidden);
      },
      async camhidden() {
        log(`idle CPU, ${PLAN.cpuSeconds} s each: glowhalo --when-camera shown with a stand-in camera in use, then hidden with none`);
        const { shown, hidden } = await cameraHiddenCpu({ park: () => xbench('move', ...OFF_RING), ready: waitForRing });
        hiddenRows(out, row, list, 'X11', shown, hidden, true);
      },
      async rtt() {
        log(`poll round trip, ${PLAN.rttCalls} calls`);
        const trip = await roundTrip(rtt);
        out.push(`2. Poll round trip (poll path, reference build), page invoke of get_cursor_position to its reply, ${trip.calls} calls at 16 ms`);
        row('median (ms)', f(trip.median, 3), `goal < 0.5: ${goal(trip.median < 0.5)}`);
        row('99th percentile (ms)', f(trip.p99, 3), `goal < 2: ${goal(trip.p99 < 2)}`);
        row('max (ms)', f(trip.max, 3), `(page clock grain ${f(trip.grain, 3)} ms, timed within it by ${trip.turnsPerGrain} loop turns)`);
      },
      async pass() {
        log(`pass-through latency, ${PLAN.passTrials} trials`);
        const pass = await passThrough();
        out.push(`3. Pass-through latency (poll path, reference build), pointer moved onto the ring to input shape taking events, ${pass.trials} trials`);
        out.push('  (glowhalo itself has no such delay: its input shape is in place before the pointer comes; see 7)');
        row('median (ms)', f(pass.median), `goal < 20: ${goal(pass.median < 20)}`);
        row('90th percentile / max (ms)', `${f(pass.p90)} / ${f(pass.max)}`, pass.timeouts ? `${pass.timeouts} trials timed out` : '');
      },
      async mem() {
        log(`memory, ${PLAN.memSeconds} s of circling`);
        const mem = await memory();
        out.push(`4. Memory, PSS of all ${mem.processes} processes (MiB), glowhalo (input region)`);
        row('after start', f(mem.start.pss, 1), `(${list(mem.start.byName, 1)}; private ${f(mem.start.private, 1)})`);
        row(`after ${PLAN.memSeconds} s of the pointer circling the ring`, f(mem.end.pss, 1), `(${list(mem.end.byName, 1)}; private ${f(mem.end.private, 1)})`);
        row('difference', signed(mem.growth), `goal < 2 MiB: ${goal(mem.growth < 2)}; private memory ${signed(mem.privateGrowth)}`);
        row('of which in the second half of the circling', signed(mem.secondHalf), '(a leak keeps rising here)');
        out.push(`  PSS after each tenth of the circling: ${mem.along.map((v) => f(v, 1)).join(' ')}`);
      },
      async 'resize-mem'() {
        log(`memory over ${PLAN.resizeSteps} wheel resizes at ${WHEEL_RATE} a second, then ${PLAN.restSeconds} s of rest`);
        const m = await resizeMemory();
        const growth = m.end.pss - m.firstMinute.pss;
        out.push(`6. Memory over resizing, PSS of all ${m.processes} processes (MiB)`);
        row('after start', f(m.start.pss, 1), `(${list(m.start.byName, 1)})`);
        row('after the first minute (one sweep of sizes, rest)', f(m.firstMinute.pss, 1), `(${list(m.firstMinute.byName, 1)})`);
        row(`right after ${PLAN.resizeSteps} wheel steps (${f(m.seconds, 0)} s)`, f(m.afterSteps.pss, 1), `(${list(m.afterSteps.byName, 1)}; ${m.missed} steps missed the band)`);
        row(`after ${PLAN.restSeconds} s of rest`, f(m.end.pss, 1), `(${list(m.end.byName, 1)}; private ${f(m.end.private, 1)})`);
        row('difference from the first minute', signed(growth), `goal <= 15 MiB: ${goal(growth <= 15)}`);
        const anonGrowth = m.end.anon - m.firstMinute.anon;
        row('the same for anonymous and shared memory only', signed(anonGrowth),
          `(${f(m.start.anon, 1)} at start, ${f(m.firstMinute.anon, 1)} after the first minute, ${f(m.end.anon, 1)} at the end; ` +
            `goal <= 15 MiB: ${goal(anonGrowth <= 15)})`);
        out.push(`  PSS after each fifth of the steps: ${m.along.map((v) => f(v, 1)).join(' ')}`);
        out.push(`  anonymous and shared only: ${m.alongAnon.map((v) => f(v, 1)).join(' ')}`);
        out.push('  (file-backed PSS moves with the other programs that map the same libraries)');
      },
      async start() {
        log(`start-up, ${PLAN.starts} starts each of glowhalo, the bare view and the native ring`);
        startRows(await floorStarts(null), 'X11');
      },
      async footprint() {
        footprintRows(await footprints(null, log), 'X11');
      },
      async soak() {
        log(`soak: ${PLAN.soakSeconds} s of use, then ${PLAN.restSeconds} s of rest`);
        soakRows(await soak(null, log), 'X11');
      },
      async waystart() {
        log(`Wayland start-up, ${PLAN.starts} starts each of glowhalo, the bare view and the native ring`);
        startRows(await floorStarts(pointer), 'Wayland (layer surface)');
      },
      async wayfootprint() {
        footprintRows(await footprints(pointer, (text) => log(`Wayland ${text}`)), 'Wayland (layer surface)');
      },
      async waysoak() {
        log(`Wayland soak: ${PLAN.soakSeconds} s of use, then ${PLAN.restSeconds} s of rest`);
        soakRows(await soak(pointer, (text) => log(`Wayland ${text}`)), 'Wayland (layer surface)');
      },
      async drag() {
        const { region, poll } = await dragRounds(dragCpu, log);
        const rounds = PLAN.dragRounds > 1 ? `, median of ${PLAN.dragRounds} rounds` : '';
        const each = (run) => (PLAN.dragRounds > 1 ? `rounds ${run.rounds.map((v) => f(v, 1)).join(' ')}; ` : '');
        out.push(`6. CPU while the ring is dragged, ${PLAN.dragSeconds} s of XTest motion at 60 steps/s with the button held${rounds} (% of one core, all processes)`);
        row('glowhalo (input region)', f(region.percent), `(${each(region)}${list(region.byName)})`);
        row('poll path (reference build)', f(poll.percent), `(${each(poll)}${list(poll.byName)})`);
        row('difference: glowhalo - poll path (points)', f(region.percent - poll.percent));
        row('input shape changes/s: glowhalo / poll path', `${f(region.shapes / region.dragSeconds, 1)} / ${f(poll.shapes / poll.dragSeconds, 1)}`,
          `(pointer steps a second: ${f(region.steps / region.dragSeconds, 1)})`);
        out.push(`  not the app's, same intervals: glowhalo run: ${list(region.serverCpu)}; poll run: ${list(poll.serverCpu)}`);
        out.push(`  rest of the machine meanwhile (% of one core): ${f(region.otherLoad, 1)} / ${f(poll.otherLoad, 1)}`);
      },
      async lag() {
        log(`input region after a ring move, ${PLAN.lagSteps} arrow keys and ${PLAN.lagSteps} drag steps`);
        const lag = await regionLag();
        out.push('7. Ring moved 10 px to the window\'s input shape following it (XTest to ShapeNotify), glowhalo (input region)');
        for (const [mode, what] of [['key', 'arrow key'], ['drag', 'drag step']]) {
          const m = lag[mode];
          const note = m.timeouts ? `; ${m.timeouts} of ${m.steps + m.timeouts} never followed within 1 s` : '';
          row(`by ${what}, median of ${m.steps} (ms)`, f(m.median), `goal <= 16: ${goal(m.median <= 16 && !m.timeouts)}${note}`);
          row(`by ${what}, 99th percentile / max (ms)`, `${f(m.p99)} / ${f(m.max)}`, `goal p99 <= 16: ${goal(m.p99 <= 16)}`);
          row(`  the ring on the screen there: median / p99 (ms)`, `${f(m.paint.median)} / ${f(m.paint.p99)}`, `(${m.paint.frames} frames seen)`);
        }
        out.push(`  whole machine busy meanwhile (% of one core, all ${os.cpus().length} cores): ${f(lag.machineLoad, 0)}`);
      },
      async waycpu() {
        const opts = { park: () => pointer.move(...OFF_RING), ready: (app, what) => waitForSwayRing(app, what) };
        log(`Wayland idle CPU, ${PLAN.cpuSeconds} s each: glowhalo (input region)`);
        const app = await idleCpu('glowhalo', BINARIES.app, [], opts);
        log('Wayland idle CPU: glowhalo with no pass-through');
        const floor = await idleCpu('glowhalo without pass-through', BINARIES.nopoll, [], opts);
        log('Wayland idle CPU: glowhalo polling the pointer');
        const poll = await idleCpu('glowhalo polling', BINARIES.poll, [], opts);
        const price = app.percent - floor.percent;
        const threadList = (cpu) =>
          cpu.threads.map((t) => `${t.name} ${f(t.percent)} % (${f(t.switches, 0)} wakeups/s)`).join(', ') ||
          'no thread at 0.1 % or more';
        out.push(`8. Idle CPU on Wayland (layer surface) over ${PLAN.cpuSeconds} s, ring shown, pointer resting off the ring (% of one core, all processes)`);
        row('glowhalo (input region)', f(app.percent), `(${list(app.byName)})`);
        row('floor: no pass-through (no region, no poll)', f(floor.percent), `(${list(floor.byName)})`);
        row('poll path (reference build: polls every 16 ms)', f(poll.percent), `(${list(poll.byName)})`);
        out.push('  (on Wayland the poll cannot read the pointer: get_cursor_position answers an error, so this is the polling alone)');
        row('region price: glowhalo - floor (points)', f(price), `goal <= 0.3: ${goal(price <= 0.3)}`);
        row('poll price: poll path - floor (points)', f(poll.percent - floor.percent), '(what the input region saves)');
        out.push(`  where glowhalo's time goes, by thread: ${threadList(app)}`);
        out.push(`  the poll path's, by thread: ${threadList(poll)}`);
        out.push(
          `  not the app's, same intervals: glowhalo run: ${list(app.serverCpu)}; floor run: ${list(floor.serverCpu)}; ` +
            `poll run: ${list(poll.serverCpu)}`,
        );
        out.push(`  rest of the machine meanwhile (% of one core): ${[app, floor, poll].map((c) => f(c.otherLoad, 1)).join(' / ')}`);
      },
      async wayhidden() {
        log(`Wayland idle CPU, ${PLAN.cpuSeconds} s each: glowhalo shown at rest, then hidden (glowhalo --hide)`);
        const { shown, hidden } = await hiddenCpu({ park: () => pointer.move(...OFF_RING), ready: (app, what) => waitForSwayRing(app, what) });
        hiddenRows(out, row, list, 'Wayland (layer surface)', shown, hidden);
      },
      async waydrag() {
        const { region, poll } = await dragRounds((label, binary) => swayDragCpu(pointer, label, binary), (text) => log(`Wayland ${text}`));
        if (!region.moved) throw new Error('glowhalo on sway: the drag did not move the ring');
        const rounds = PLAN.dragRounds > 1 ? `, median of ${PLAN.dragRounds} rounds` : '';
        const each = (run) => (PLAN.dragRounds > 1 ? `rounds ${run.rounds.map((v) => f(v, 1)).join(' ')}; ` : '');
        out.push(`9. CPU while the ring is dragged on Wayland, ${PLAN.dragSeconds} s of virtual pointer motion at 60 steps/s with the button held${rounds} (% of one core, all processes)`);
        row('glowhalo (input region)', f(region.percent), `(${each(region)}${list(region.byName)}; ${f(region.steps / region.dragSeconds, 1)} pointer steps/s)`);
        row('poll path (reference build)', f(poll.percent), `(${each(poll)}${list(poll.byName)})`);
        if (!poll.moved) {
          out.push('  (the poll path cannot be dragged on Wayland: it never reads the pointer, so its window never takes it;');
          out.push('   its figure is the poll with the pointer moving over it, and the drag went to what lies beneath)');
        } else {
          row('difference: glowhalo - poll path (points)', f(region.percent - poll.percent));
        }
        out.push(`  not the app's, same intervals: glowhalo run: ${list(region.serverCpu)}; poll run: ${list(poll.serverCpu)}`);
        out.push(`  rest of the machine meanwhile (% of one core): ${f(region.otherLoad, 1)} / ${f(poll.otherLoad, 1)}`);
      },
      async monitors() {
        log(`two monitors: idle CPU, ${PLAN.cpuSeconds} s each, after M sent the ring to the second monitor`);
        const app = await movedIdleCpu(BINARIES.app, 'glowhalo');
        const floor = await movedIdleCpu(BINARIES.nopoll, 'glowhalo without pass-through');
        log(`two monitors: input region after a ring move there, ${PLAN.lagSteps} arrow keys and ${PLAN.lagSteps} drag steps`);
        const lag = await movedRegionLag();
        const price = app.percent - floor.percent;
        out.push(`14. The ring sent with M to the second of two monitors: idle CPU over ${PLAN.cpuSeconds} s there, pointer resting off the ring (% of one core, all processes), and the input shape following a ring move there`);
        row('glowhalo (input region)', f(app.percent), `(${list(app.byName)})`);
        row('floor: no pass-through (no region, no poll)', f(floor.percent), `(${list(floor.byName)})`);
        row('region price: glowhalo - floor (points)', f(price), `goal <= 0.3: ${goal(price <= 0.3)}`);
        for (const [mode, what] of [['key', 'an arrow key'], ['drag', 'a drag step']]) {
          const m = lag[mode];
          const note = m.timeouts ? `; ${m.timeouts} of ${m.steps + m.timeouts} never followed within 1 s` : '';
          row(`input shape after ${what}, median of ${m.steps} (ms)`, f(m.median), `goal <= 16: ${goal(m.median <= 16 && !m.timeouts)}${note}`);
          row('  99th percentile (ms)', f(m.p99));
        }
        out.push(`  not the app's, same intervals: glowhalo run: ${list(app.serverCpu)}; floor run: ${list(floor.serverCpu)}`);
        out.push(`  rest of the machine meanwhile (% of one core): ${[app, floor].map((c) => f(c.otherLoad, 1)).join(' / ')}`);
      },
      async gnomecpu() {
        // mutter offers no screenshot: the ring is given time to show.
        await regionPrice({
          who: 'GNOME',
          title: `10. Idle CPU in GNOME's Wayland session (XWayland)`,
          app: 'glowhalo (input region, kept in force)',
          opts: { park: () => pointer.move(...OFF_RING), ringCheck: false },
        });
      },
      async kwincpu() {
        await regionPrice({
          who: 'KWin',
          title: '13. Idle CPU on KWin (layer surface)',
          app: 'glowhalo (input region)',
          opts: { park: () => pointer.move(...OFF_RING), ready: (app, what) => waitForSwayRing(app, what) },
        });
      },
    };
    const sessionOf = (name) =>
      ({ waycpu: 'wayland', waydrag: 'wayland', wayhidden: 'wayland', waystart: 'wayland', wayfootprint: 'wayland', waysoak: 'wayland', gnomecpu: 'gnome', kwincpu: 'kwin', monitors: 'monitors' })[name] ?? 'x11';
    const asked = process.argv.find((arg) => arg.startsWith('--only='))?.slice(7).split(',') ?? Object.keys(SECTIONS);
    for (const name of asked) if (!SECTIONS[name]) throw new Error(`--only: no section '${name}' (${Object.keys(SECTIONS)})`);
    const only = asked.filter((name) => sessionOf(name) === SESSION);
    if (!only.length) return;

    // The table's head comes with the first run: the X11 one, unless no
    // X11 section was asked for.
    if (SESSION === 'x11' || !asked.some((name) => sessionOf(name) === 'x11')) {
      out.push('');
      out.push(`GlowHalo benchmarks${quick ? ' (quick mode: shorter, not the figures to quote)' : ''}`);
      out.push(`  ${new Date().toISOString()}, ${cpuModel}, ${os.cpus().length} cores, WebKitGTK ${webkit}`);
    }
    out.push('');
    if (SESSION === 'x11') out.push(`  on X11: Xvfb ${process.env.DISPLAY} with metacity; load average at start ${load}`);
    else if (SESSION === 'kwin') out.push(`  on KWin: headless ${process.env.GLOWHALO_KWIN_VERSION}, ${process.env.WAYLAND_DISPLAY}, 1280 x 800; load average at start ${load}`);
    else if (SESSION === 'monitors') out.push(`  on two monitors: dummy Xorg ${process.env.DISPLAY} with metacity, 1280 x 800 twice side by side; load average at start ${load}`);
    else if (SESSION === 'gnome') out.push(`  in GNOME's Wayland session: headless ${(await run('mutter', ['--version'])).stdout.trim().split('\n')[0]}, ${process.env.WAYLAND_DISPLAY}, 1280 x 800, through XWayland ${process.env.DISPLAY}; load average at start ${load}`);
    else out.push(`  on Wayland: headless sway ${(await run('sway', ['--version'])).stdout.trim().replace(/^sway version /, '')}, ${process.env.WAYLAND_DISPLAY}, 1280 x 800; load average at start ${load}`);
    for (const name of only) {
      out.push('');
      await SECTIONS[name]();
    }
    out.push('');
    process.stdout.write(out.join('\n') + '\n');
  } finally {
    server.close();
    await pointer?.stop();
  }
}

main().catch((error) => {
  process.stderr.write(`bench: ${error.stack ?? error}\n`);
  process.exit(1);
});
