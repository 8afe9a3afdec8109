// GlowHalo as a user installs it: the Debian package that cpack builds,
// installed with dpkg into a scratch root (its own dpkg database, so the
// machine's is left alone), looked at, started, and removed again; and the
// same files from `cmake --install` into a scratch prefix.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  BUILD,
  activeWindow,
  describeExit,
  inputShapeEmpty,
  missing,
  movePointer,
  pressKey,
  removeHome,
  requireCompositor,
  run,
  sh,
  startApp,
  stopAll,
  waitUntil,
} from './lib.mjs';

const ID = 'app.zeb.glowhalo';
const VERSION = '1.2.0';
const DESCRIPTION = 'A virtual ring light for video calls and recordings';

// Every file the package and the source install put in place, relative to
// the prefix, with the picture size of each icon.
const ICONS = { 32: `share/icons/hicolor/32x32/apps/${ID}.png`, 128: `share/icons/hicolor/128x128/apps/${ID}.png`, 256: `share/icons/hicolor/256x256/apps/${ID}.png` };
const FILES = [
  'bin/glowhalo',
  `share/applications/${ID}.desktop`,
  `share/metainfo/${ID}.metainfo.xml`,
  ...Object.values(ICONS),
].sort();

function filesUnder(dir) {
  const found = [];
  const walk = (sub) => {
    for (const entry of readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = path.join(sub, entry.name);
      if (entry.isDirectory()) walk(rel);
      else found.push(rel);
    }
  };
  if (existsSync(dir)) walk('');
  return found.sort();
}

/** Width and height from a PNG's header; throws on anything else. */
function pngSize(file) {
  const bytes = readFileSync(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.ok(bytes.subarray(0, 8).equals(signature), `${file} is not a PNG`);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR', `${file} has no header chunk first`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** The [Desktop Entry] group of a desktop file as key -> value. */
function desktopEntry(file) {
  const entry = {};
  let group = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const header = line.match(/^\[(.*)\]$/);
    if (header) group = header[1];
    else if (group === 'Desktop Entry' && /^[A-Za-z-]+=/.test(line)) {
      const at = line.indexOf('=');
      entry[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  return entry;
}

/** Both validators, as a user's software centre and menu would run them. */
async function expectValidMetadata(prefix) {
  const desktop = path.join(prefix, `share/applications/${ID}.desktop`);
  const metainfo = path.join(prefix, `share/metainfo/${ID}.metainfo.xml`);
  const d = await run('desktop-file-validate', [desktop]);
  assert.equal(d.code, 0, `desktop-file-validate: ${d.stdout}${d.stderr}`);
  assert.doesNotMatch(d.stdout, /error|warning/i, `desktop-file-validate: ${d.stdout}`);
  const a = await run('appstreamcli', ['validate', '--no-net', metainfo]);
  assert.equal(a.code, 0, `appstreamcli validate --no-net: ${a.stdout}${a.stderr}`);
}

/** The launcher entry and metadata name the identity and what is installed. */
function expectLauncherFiles(prefix) {
  const entry = desktopEntry(path.join(prefix, `share/applications/${ID}.desktop`));
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Name, 'GlowHalo');
  assert.equal(entry.Comment, DESCRIPTION);
  assert.equal(entry.Terminal, 'false');
  assert.ok(entry.Categories.split(';').includes('Utility'), `Categories=${entry.Categories}`);
  assert.equal(entry.Icon, ID, 'the icon must be found in the theme under the identifier');
  // The window's WM_CLASS class, so that a dock matches the running window
  // to this entry.
  assert.equal(entry.StartupWMClass, 'GlowHalo');
  const [program] = entry.Exec.split(' ');
  assert.ok(existsSync(path.join(prefix, 'bin', program)), `Exec=${entry.Exec} names no installed program`);

  const xml = readFileSync(path.join(prefix, `share/metainfo/${ID}.metainfo.xml`), 'utf8');
  for (const [what, pattern] of [
    ['the identifier', `<id>${ID}</id>`],
    ['the name', '<name>GlowHalo</name>'],
    ['the description as summary', `<summary>${DESCRIPTION}</summary>`],
    ['the launcher entry', `<launchable type="desktop-id">${ID}.desktop</launchable>`],
    ['the program', `<binary>${path.basename(entry.Exec.split(' ')[0])}</binary>`],
  ]) {
    assert.ok(xml.includes(pattern), `metainfo lacks ${what}: ${pattern}`);
  }
  assert.match(xml, new RegExp(`<release version="${VERSION.replaceAll('.', '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"`));

  for (const [side, rel] of Object.entries(ICONS)) {
    assert.deepEqual(pngSize(path.join(prefix, rel)), [Number(side), Number(side)], rel);
  }
}

const skip = missing({ tools: false });

describe('the Debian package', { skip }, () => {
  let work;
  let deb;
  let root;
  const dpkg = (...args) =>
    run('dpkg', [`--root=${root}`, `--log=${path.join(work, 'dpkg.log')}`, '--force-not-root', ...args]);

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'glowhalo-package-'));
    const built = await run('cpack', ['-G', 'DEB', '-B', path.join(work, 'out'), '--config', path.join(BUILD, 'CPackConfig.cmake')], {
      timeout: 120_000,
    });
    assert.equal(built.code, 0, `cpack failed: ${built.stdout}${built.stderr}`);
    const debs = readdirSync(path.join(work, 'out')).filter((f) => f.endsWith('.deb'));
    assert.equal(debs.length, 1, `cpack made ${debs}`);
    deb = path.join(work, 'out', debs[0]);
    // A root with an empty dpkg database of its own.
    root = path.join(work, 'root');
    for (const dir of ['info', 'updates', 'triggers']) mkdirSync(path.join(root, 'var/lib/dpkg', dir), { recursive: true });
    writeFileSync(path.join(root, 'var/lib/dpkg/status'), '');
  });
  after(async () => {
    await stopAll();
    rmSync(work, { recursive: true, force: true });
  });

  test('is named and versioned from the identity, with its library dependencies read off the binary', async () => {
    const arch = await sh('dpkg', '--print-architecture');
    assert.equal(path.basename(deb), `glowhalo_${VERSION}_${arch}.deb`);
    const field = (name) => sh('dpkg-deb', '--field', deb, name);
    assert.equal(await field('Package'), 'glowhalo');
    assert.equal(await field('Version'), VERSION);
    assert.equal(await field('Architecture'), arch);
    assert.match(await field('Description'), new RegExp(`^${DESCRIPTION}\\n`));
    const depends = (await field('Depends')).split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const lib of ['libc6', 'libstdc++6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libx11-6', 'zlib1g']) {
      assert.ok(depends.includes(lib), `Depends lacks ${lib}: ${depends}`);
    }
    // apt can satisfy every dependency on this system (a dry run, as root or not).
    const apt = await run('apt-get', ['--simulate', '--no-install-recommends', 'install', deb], { timeout: 120_000 });
    assert.equal(apt.code, 0, `apt-get --simulate install: ${apt.stdout}${apt.stderr}`);
    assert.match(apt.stdout, /^Inst glowhalo /m, apt.stdout);
  });

  test('installs the program, its icons, the launcher entry and the metadata, all valid', async () => {
    // The scratch root has none of the libraries, hence --force-depends.
    const installed = await dpkg('--force-depends', '--install', deb);
    assert.equal(installed.code, 0, `dpkg --install: ${installed.stdout}${installed.stderr}`);
    const status = await dpkg('--status', 'glowhalo');
    assert.match(status.stdout, /^Status: install ok installed$/m, status.stdout);
    assert.match(status.stdout, new RegExp(`^Version: ${VERSION}$`, 'm'));

    assert.deepEqual(filesUnder(path.join(root, 'usr')), FILES);
    assert.deepEqual(filesUnder(root).filter((f) => !f.startsWith('var/lib/dpkg/')), FILES.map((f) => `usr/${f}`), 'files outside /usr');
    const bin = statSync(path.join(root, 'usr/bin/glowhalo'));
    assert.ok(bin.mode & 0o111, 'the program is not executable');
    // Shipped without debugging symbols.
    assert.doesNotMatch(await sh('file', '-L', path.join(root, 'usr/bin/glowhalo')), /with debug_info|not stripped/);
    expectLauncherFiles(path.join(root, 'usr'));
    await expectValidMetadata(path.join(root, 'usr'));
  });

  test('the installed program runs on its own: its window has the icon, the page loads, Escape ends it with 0', async () => {
    await requireCompositor();
    // In the hole of the ring a fresh start draws around (400, 300): a
    // pointer left on the band by an earlier test would keep it taking events.
    await movePointer(400, 300);
    const app = startApp({ app: path.join(root, 'usr/bin/glowhalo') });
    try {
      const win = await app.findWindow();
      // xprop stops after its default length; the 256 px icon lies past it.
      const icon = await sh('xprop', '-len', '10000000', '-id', win, '_NET_WM_ICON');
      const sizes = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
      assert.deepEqual(sizes.sort(), ['128x128', '256x256', '32x32'], `_NET_WM_ICON: ${icon.slice(0, 200)}`);
      // The embedded page ran its start: it has declared its input region.
      await waitUntil(async () => !(await inputShapeEmpty(win)), { what: 'the installed page to declare its input region', timeout: 20_000 });
      await waitUntil(async () => (await activeWindow()) === win, { what: 'the window to take the focus' });
      await pressKey('Escape');
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    } finally {
      await app.stop();
      removeHome(app.home);
    }
  });

  test('is removed again without a trace', async () => {
    const purged = await dpkg('--purge', 'glowhalo');
    assert.equal(purged.code, 0, `dpkg --purge: ${purged.stdout}${purged.stderr}`);
    assert.deepEqual(filesUnder(root).filter((f) => !f.startsWith('var/lib/dpkg/')), []);
    assert.ok(!existsSync(path.join(root, 'usr')), 'directories left under /usr');
    const status = await dpkg('--status', 'glowhalo');
    assert.doesNotMatch(status.stdout, /^Status: install ok installed$/m, status.stdout);
  });
});

describe('installing from source', { skip: missing({ display: false, tools: false }) }, () => {
  test('cmake --install puts the same files in place as the package, all valid', async () => {
    const prefix = mkdtempSync(path.join(tmpdir(), 'glowhalo-prefix-'));
    try {
      const done = await run('cmake', ['--install', BUILD, '--prefix', prefix]);
      assert.equal(done.code, 0, `cmake --install: ${done.stdout}${done.stderr}`);
      assert.deepEqual(filesUnder(prefix), FILES);
      expectLauncherFiles(prefix);
      await expectValidMetadata(prefix);
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });
});
