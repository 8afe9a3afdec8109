// GlowHalo as a user installs it: the Debian package that cpack builds,
// checked with lintian, installed with dpkg into a scratch root (its own
// dpkg database, so the machine's is left alone), looked at, started, and
// removed again; and the same files from `cmake --install` into a scratch
// prefix.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gunzipSync } from 'node:zlib';
import {
  BUILD,
  REPO,
  activeWindow,
  describeExit,
  inputShapeEmpty,
  missing,
  movePointer,
  pressKey,
  removeHome,
  requireCompositor,
  run,
  sessionBus,
  sh,
  startApp,
  stopAll,
  waitUntil,
  windowInfo,
} from './lib.mjs';

const ID = 'app.zeb.glowhalo';
const VERSION = '1.2.0';
const DESCRIPTION = 'Virtual ring light for video calls and recordings';
// What the configuration table says, read as the build reads it.
const CONFIG = readFileSync(path.join(REPO, 'shell/src/app/config.cpp'), 'utf8');
const configField = (name) => CONFIG.match(new RegExp(`\\.${name} = "([^"]*)"`))?.[1];

// Every file the package and the source install put in place, relative to
// the prefix, with the picture size of each icon.
const ICONS = { 32: `share/icons/hicolor/32x32/apps/${ID}.png`, 128: `share/icons/hicolor/128x128/apps/${ID}.png`, 256: `share/icons/hicolor/256x256/apps/${ID}.png` };
const MANUAL_PAGE = 'share/man/man1/glowhalo.1.gz';
const COPYRIGHT = 'share/doc/glowhalo/copyright';
const CHANGELOG = 'share/doc/glowhalo/changelog.gz';
const FILES = [
  'bin/glowhalo',
  'lib/glowhalo/web-extensions/glowhalo-web-process.so',
  MANUAL_PAGE,
  COPYRIGHT,
  CHANGELOG,
  `share/applications/${ID}.desktop`,
  `share/metainfo/${ID}.metainfo.xml`,
  `share/dbus-1/interfaces/${ID}.Control.xml`,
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

/** The groups of a desktop file, each as key -> value, by group name. */
function desktopGroups(file) {
  const groups = {};
  let group = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const header = line.match(/^\[(.*)\]$/);
    if (header) group = groups[header[1]] = {};
    else if (group && /^[A-Za-z-]+=/.test(line)) {
      const at = line.indexOf('=');
      group[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  return groups;
}

const desktopEntry = (file) => desktopGroups(file)['Desktop Entry'];

/**
 * The text of a file compressed as Debian wants it (gzip -9n): at the
 * highest level, with no file name and no time stamp in the header, so
 * that the same text always gives the same bytes.
 */
function debianGzip(file) {
  const bytes = readFileSync(file);
  assert.ok(bytes[0] === 0x1f && bytes[1] === 0x8b && bytes[2] === 8, `${file} is not gzip (deflate)`);
  const flags = bytes[3];
  assert.equal(flags & 0x18, 0, `${file} carries a file name or comment in its gzip header (gzip -n leaves them out)`);
  assert.equal(bytes.readUInt32LE(4), 0, `${file} carries a time stamp in its gzip header (gzip -n leaves it out)`);
  assert.equal(bytes[8], 2, `${file} is not compressed at the highest level (gzip -9)`);
  return gunzipSync(bytes).toString('utf8');
}

/**
 * Paragraphs of a deb822 file (Debian control syntax) as field -> value,
 * continuation lines joined with newlines; throws on a line that is
 * neither a field nor a continuation.
 */
function deb822(text, what) {
  const paragraphs = [];
  let paragraph = null;
  let field = null;
  text.split('\n').forEach((line, i) => {
    if (line.trim() === '') {
      paragraph = field = null;
    } else if (/^[ \t]/.test(line)) {
      assert.ok(field, `${what}:${i + 1}: a continuation line with no field before it`);
      paragraph[field] += `\n${line.trim()}`;
    } else {
      const m = line.match(/^([!-9;-~][!-9;-~]*):\s*(.*)$/);
      assert.ok(m, `${what}:${i + 1}: not a field: ${line}`);
      if (!paragraph) paragraphs.push((paragraph = {}));
      assert.ok(!(m[1] in paragraph), `${what}:${i + 1}: field ${m[1]} twice in one paragraph`);
      field = m[1];
      paragraph[field] = m[2];
    }
  });
  return paragraphs;
}

/**
 * The manual page, the copyright file and the changelog: Debian's formats,
 * consistent with the configuration and the AppStream metadata.
 */
async function expectDocs(prefix) {
  const version = configField('version');
  const metainfo = readFileSync(path.join(prefix, `share/metainfo/${ID}.metainfo.xml`), 'utf8');

  // The manual page: man renders it without a warning, and it tells the
  // version, the summary and every exit status.
  const page = path.join(prefix, MANUAL_PAGE);
  debianGzip(page);
  const env = { ...process.env, MANWIDTH: '80' };
  delete env.MAN_KEEP_FORMATTING;
  const man = await run('man', ['--warnings', '-l', page], { env });
  assert.equal(man.code, 0, `man -l ${page}: ${man.stderr}`);
  assert.equal(man.stderr, '', `man --warnings -l ${page} warns`);
  const text = man.stdout.replace(/.\x08/g, '');
  assert.match(text, new RegExp(`^NAME\\n\\s+glowhalo [-\u2212] ${DESCRIPTION[0].toLowerCase()}${DESCRIPTION.slice(1)}$`, 'm'));
  assert.match(text, new RegExp(`^GlowHalo ${version.replaceAll('.', '\\.')} `, 'm'), 'the footer names the version');
  const statuses = text.match(/^EXIT STATUS\n([\s\S]*?)^\S/m)?.[1];
  assert.ok(statuses, `no EXIT STATUS section in\n${text}`);
  // The running ring's, then the command line's: each a tag at the
  // section's indent (7 columns before groff 1.24, 5 from it on).
  const indent = statuses.match(/^( +)\S/m)?.[1].length;
  const tags = [...statuses.matchAll(new RegExp(`^ {${indent}}(\\d+) `, 'gm'))].map((m) => m[1]);
  assert.deepEqual(tags, ['0', '101', '102', '103', '0', '2', '104', '105', '106', '107']);

  // The copyright file in the machine-readable format 1.0: a header, a
  // Files: * paragraph, every licence named given its text, the programme's
  // licence and the metadata's as the AppStream metadata states them.
  const copyright = deb822(readFileSync(path.join(prefix, COPYRIGHT), 'utf8'), COPYRIGHT);
  const [header, ...rest] = copyright;
  assert.equal(header.Format, 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
  assert.equal(header['Upstream-Name'], 'GlowHalo');
  const files = rest.filter((p) => 'Files' in p);
  const texts = new Map(rest.filter((p) => !('Files' in p)).map((p) => [p.License.split('\n')[0], p.License]));
  for (const p of files) {
    assert.ok(p.Copyright && p.License, `Files: ${p.Files} lacks Copyright or License`);
    const [name, ...text] = p.License.split('\n');
    assert.ok(text.length || texts.get(name)?.includes('\n'), `the licence ${name} of Files: ${p.Files} has no text`);
  }
  const licenceOf = (pattern) => files.find((p) => p.Files.split(/\s+/).includes(pattern))?.License.split('\n')[0];
  assert.ok(licenceOf('*'), 'no Files: * paragraph');
  assert.equal(`<project_license>${licenceOf('*')}</project_license>`, metainfo.match(/<project_license>.*<\/project_license>/)?.[0]);
  assert.equal(`<metadata_license>${licenceOf('shell/packaging/metainfo.xml.in')}</metadata_license>`,
    metainfo.match(/<metadata_license>.*<\/metadata_license>/)?.[0]);

  // The changelog (returned): the configuration's version, dated the
  // release's day in the metadata, not the day of the build.
  const scratch = mkdtempSync(path.join(tmpdir(), 'glowhalo-changelog-'));
  let entry;
  try {
    const changelog = path.join(scratch, 'changelog');
    writeFileSync(changelog, debianGzip(path.join(prefix, CHANGELOG)));
    entry = deb822(await sh('dpkg-parsechangelog', '-l', changelog), 'dpkg-parsechangelog')[0];
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  assert.equal(entry.Source, 'glowhalo');
  assert.equal(entry.Version, version, 'the changelog names another version than the configuration');
  const released = metainfo.match(/<release version="[^"]*" date="([\d-]+)"/)[1];
  assert.equal(Number(entry.Timestamp), Date.parse(`${released}T00:00:00Z`) / 1000, `changelog date ${entry.Date}`);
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
  // The launcher's actions ask the running program itself to hide or show
  // its ring, or to end.
  assert.deepEqual(entry.Actions.split(';').filter(Boolean), ['Toggle', 'Quit']);
  const groups = desktopGroups(path.join(prefix, `share/applications/${ID}.desktop`));
  assert.equal(groups['Desktop Action Toggle']?.Name, 'Show or Hide the Ring');
  assert.equal(groups['Desktop Action Toggle'].Exec, `${program} --toggle`);
  assert.equal(groups['Desktop Action Quit']?.Name, 'Quit GlowHalo');
  assert.equal(groups['Desktop Action Quit'].Exec, `${program} --quit`);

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

/**
 * The shlibs:Depends that dpkg-shlibdeps works out for the program in the
 * package on this system (it wants a source tree with debian/control).
 */
async function shlibDepends(deb, work) {
  const tree = path.join(work, 'shlibdeps');
  mkdirSync(path.join(tree, 'debian'), { recursive: true });
  writeFileSync(path.join(tree, 'debian/control'), 'Source: glowhalo\n\nPackage: glowhalo\nArchitecture: any\n');
  const unpacked = await run('dpkg-deb', ['-x', deb, path.join(tree, 'unpacked')]);
  assert.equal(unpacked.code, 0, `dpkg-deb -x: ${unpacked.stderr}`);
  const out = await sh('sh', '-c', 'cd "$1" && dpkg-shlibdeps -O unpacked/usr/bin/glowhalo', 'sh', tree);
  const line = out.split('\n').find((l) => l.startsWith('shlibs:Depends='));
  assert.ok(line, `dpkg-shlibdeps said: ${out}`);
  return line.slice('shlibs:Depends='.length);
}

/** The installed package that holds the library SONAME, as dpkg knows it. */
async function packageOwning(soname) {
  // The machine's own architecture's library, not a 32-bit one beside it.
  const multiarch = await sh('dpkg-architecture', '-qDEB_HOST_MULTIARCH');
  const found = await run('dpkg-query', ['--search', `*/${multiarch}/${soname}`]);
  assert.equal(found.code, 0, `no installed package holds ${multiarch}/${soname}: ${found.stderr}`);
  // "libgtk-3-0t64:amd64: /usr/lib/x86_64-linux-gnu/libgtk-3.so.0"
  return found.stdout.split('\n')[0].split(':')[0].split(',')[0];
}

const skip = missing({ tools: false });

describe('the Debian package', { skip }, () => {
  let work;
  let deb;
  let root;
  // --path-include=/*: every file of the package, even where the machine's
  // dpkg configuration leaves out manual pages and documentation (as slim
  // container images do).
  const dpkg = (...args) =>
    run('dpkg', [`--root=${root}`, `--log=${path.join(work, 'dpkg.log')}`, '--force-not-root', '--path-include=/*', ...args]);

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
    const dependsField = await field('Depends');
    const depends = dependsField.split(/,\s*/).map((d) => d.split(' ')[0]);
    // The dependencies are what dpkg-shlibdeps works out for the packaged
    // binary on this system, not a list written for one Debian release
    // (Debian 13 renamed libraries: libgtk-3-0t64, libglib2.0-0t64, ...).
    const expected = await shlibDepends(deb, work);
    assert.deepEqual(dependsField.split(/,\s*/).sort(), expected.split(/,\s*/).sort(), 'Depends is not what dpkg-shlibdeps says for the binary');
    // The libraries the program is built on, each by the package that holds
    // it on this system.
    for (const soname of ['libc.so.6', 'libstdc++.so.6', 'libgtk-3.so.0', 'libwebkit2gtk-4.1.so.0', 'libX11.so.6', 'libz.so.1']) {
      const owner = await packageOwning(soname);
      assert.ok(depends.includes(owner), `Depends lacks ${owner} (which holds ${soname}): ${depends}`);
    }
    // Nothing but the libraries the binary links: the launcher's actions
    // run the program itself.
    assert.ok(!depends.includes('procps'), `Depends names procps, which nothing runs: ${depends}`);
    // apt can satisfy every dependency on this system (a dry run, as root or not).
    const apt = await run('apt-get', ['--simulate', '--no-install-recommends', 'install', deb], { timeout: 120_000 });
    assert.equal(apt.code, 0, `apt-get --simulate install: ${apt.stdout}${apt.stderr}`);
    assert.match(apt.stdout, /^Inst glowhalo /m, apt.stdout);
  });

  test('lintian finds no error and no warning that is not overridden', async () => {
    // As Debian's archive checks a package; an override shipped in the
    // package turns its tag into an O: line, which passes.
    const lint = await run('lintian', ['--tag-display-limit', '0', '--show-overrides', deb], { timeout: 300_000 });
    const tags = lint.stdout.split('\n').filter((line) => /^[A-Z]: /.test(line));
    const failing = tags.filter((line) => /^[EW]: /.test(line));
    assert.deepEqual(failing, [], `lintian ${path.basename(deb)}:\n${tags.join('\n')}`);
    assert.ok(lint.code === 0, `lintian ended with ${lint.code ?? lint.signal}: ${lint.stderr}${lint.stdout}`);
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
    const changelog = await expectDocs(path.join(root, 'usr'));
    assert.equal(changelog.Maintainer, await sh('dpkg-deb', '--field', deb, 'Maintainer'), 'the changelog is signed by another than the maintainer');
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
      // The embedded page ran its start, whose last act is to listen for
      // keys and declare its input region.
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

  test('the launcher\'s actions, run as their Exec lines say, hide the installed program\'s ring and end it with 0', async () => {
    // A session bus of the test's own: other GlowHalos on this machine are
    // none of its business.
    const bus = await sessionBus();
    const address = bus.address;
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, PATH: `${path.join(root, 'usr/bin')}:${process.env.PATH}` };
    const app = startApp({ app: path.join(root, 'usr/bin/glowhalo'), env: { DBUS_SESSION_BUS_ADDRESS: address } });
    try {
      const win = await app.findWindow();
      const groups = desktopGroups(path.join(root, `usr/share/applications/${ID}.desktop`));
      const action = (name) => {
        const [command, ...args] = groups[`Desktop Action ${name}`].Exec.split(' ');
        return run(command, args, { env });
      };
      await waitUntil(async () => (await action('Toggle')).code === 0, { what: 'the Toggle action to reach the program' });
      await waitUntil(async () => (await windowInfo(win)).mapState !== 'IsViewable', { what: 'the ring to be hidden' });
      const quit = await action('Quit');
      assert.equal(quit.code, 0, `Quit: ${quit.stderr}`);
      const exit = await app.waitExit();
      assert.deepEqual(exit, { code: 0, signal: null }, describeExit(app));
    } finally {
      await app.stop();
      bus.stop();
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
      await expectDocs(prefix);
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });
});
