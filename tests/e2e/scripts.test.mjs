// The test command's own scripts, where they decide what runs: the display
// scripts refuse to start when a program they need is missing, naming it
// and its package (a layer then fails instead of passing with nothing
// run), and scripts/setup.sh lists for each mode packages this system's
// archive has.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { REPO, run } from './lib.mjs';

const script = (name) => path.join(REPO, 'scripts', name);

describe('a display script where a program it needs is missing', () => {
  let work;
  // A PATH with the few commands the scripts use before their check, and
  // stand-ins (that do nothing) for the programs a case says are present.
  const pathWith = (present) => {
    const bin = mkdtempSync(path.join(work, 'bin-'));
    for (const tool of ['dirname', 'basename', 'ls', 'head']) symlinkSync(`/usr/bin/${tool}`, path.join(bin, tool));
    for (const tool of present) {
      writeFileSync(path.join(bin, tool), '#!/bin/sh\nexit 0\n');
      chmodSync(path.join(bin, tool), 0o755);
    }
    return bin;
  };
  before(() => {
    work = mkdtempSync(path.join(tmpdir(), 'glowhalo-scripts-'));
  });
  after(() => rmSync(work, { recursive: true, force: true }));

  const cases = [
    { args: ['with-display.sh'], present: [], missing: ['Xvfb (xvfb)', 'metacity (metacity)', 'dbus-daemon (dbus-daemon)', 'xprop (x11-utils)'] },
    { args: ['with-display.sh'], present: ['Xvfb', 'dbus-daemon', 'xprop'], missing: ['metacity (metacity)'] },
    { args: ['with-wm.sh', 'kwin'], present: ['Xvfb', 'dbus-daemon', 'xprop'], missing: ['kwin_x11 (kwin-x11)'] },
    { args: ['with-wm.sh', 'i3+picom'], present: ['Xvfb', 'dbus-daemon', 'xprop', 'i3'], missing: ['picom (picom)'] },
    { args: ['with-xorg-dummy.sh'], present: ['metacity', 'dbus-daemon', 'xrandr', 'xprop'], missing: ['Xorg (xserver-xorg-core)'] },
    { args: ['with-sway.sh'], present: ['sway', 'swaymsg', 'setpriv'], missing: ['Xwayland (xwayland)'] },
    // Nested, sway needs no XWayland.
    { args: ['with-sway.sh', '--nested'], present: ['swaymsg', 'setpriv', 'Xwayland'], missing: ['sway (sway)'] },
    { args: ['with-wlroots.sh', 'sway', '--nested'], present: ['swaymsg', 'setpriv'], missing: ['sway (sway)'] },
    // labwc runs in a headless sway, wayfire alone.
    { args: ['with-wlroots.sh', 'labwc'], present: ['labwc', 'swaymsg', 'setpriv'], missing: ['sway (sway)'] },
    { args: ['with-wlroots.sh', 'labwc'], present: ['sway', 'swaymsg', 'setpriv'], missing: ['labwc (labwc)'] },
    { args: ['with-wlroots.sh', 'wayfire'], present: ['setpriv'], missing: ['wayfire (wayfire)'] },
    { args: ['with-mutter.sh'], present: ['mutter', 'gdbus'], missing: ['dbus-run-session (dbus-daemon)'] },
  ];
  for (const { args: [name, ...args], present, missing } of cases) {
    test(`${name} ${args.join(' ')} without ${missing.join(', ')}: fails naming them, and runs nothing`, async () => {
      const marker = path.join(work, `ran-${name}-${args.join('-')}`);
      const env = { PATH: pathWith(present), HOME: work };
      // /bin/bash by its path: the PATH given holds no shell.
      const result = await run('/bin/bash', [script(name), ...args, '/usr/bin/touch', marker], { env });
      assert.equal(result.code, 1, `exit ${result.code}: ${result.stderr}`);
      const said = result.stderr.match(/missing: (.*?);/)?.[1];
      assert.ok(said, `no "missing:" line: ${result.stderr}`);
      assert.deepEqual(said.split(/ (?=[^ ]+ \()/), missing, result.stderr);
      assert.ok(!existsSync(marker), 'the command ran all the same');
    });
  }
});

describe('a suite run without the build', () => {
  // Loading the file decides: no display is started, none is needed.
  const cases = [
    { file: 'harness.test.mjs', env: { DISPLAY: ':99' }, named: ['/nonexistent/tests/tools/click_recorder', '/nonexistent/tests/tools/selection_owner'] },
    { file: 'remote.test.mjs', env: { DISPLAY: ':99' }, named: ['/nonexistent/shell/glowhalo'] },
    { file: 'shell.test.mjs', env: { DISPLAY: ':99' }, named: ['/nonexistent/tests/glowhalo_probe'] },
    { file: 'wayland-sway.test.mjs', env: { GLOWHALO_COMPOSITOR: 'sway', WAYLAND_DISPLAY: 'wayland-99' }, named: ['/nonexistent/tests/tools/virtual_pointer'] },
    { file: 'wayland-mutter.test.mjs', env: { GLOWHALO_COMPOSITOR: 'mutter', WAYLAND_DISPLAY: 'wayland-99' }, named: ['/nonexistent/tests/tools/remote_input'] },
  ];
  for (const { file, env, named } of cases) {
    test(`${file} fails, naming ${named.map((f) => path.basename(f)).join(' and ')}, and skips nothing`, async () => {
      // The child is a test run of its own (no NODE_TEST_CONTEXT), outside CI.
      const dropped = ['DISPLAY', 'WAYLAND_DISPLAY', 'GLOWHALO_COMPOSITOR', 'GLOWHALO_APP', 'CI', 'NODE_TEST_CONTEXT'];
      const clean = Object.fromEntries(Object.entries(process.env).filter(([key]) => !dropped.includes(key)));
      const result = await run(process.execPath, ['--test', '--test-reporter=tap', path.join(REPO, 'tests/e2e', file)], {
        env: { ...clean, ...env, GLOWHALO_BUILD_DIR: '/nonexistent' },
        timeout: 60_000,
      });
      assert.notEqual(result.code, 0, result.stdout);
      for (const name of named) assert.ok(result.stdout.includes(name), `${name} not named:\n${result.stdout}`);
      assert.match(result.stdout, /^# skipped 0$/m);
    });
  }
});

describe('scripts/setup.sh --list', () => {
  const list = async (mode) => {
    const result = await run('/bin/bash', [script('setup.sh'), '--list', mode]);
    assert.equal(result.code, 0, result.stderr);
    return result.stdout.trim().split('\n');
  };

  test('each mode holds the one before it; test adds what every layer needs, KWin without recommends', async () => {
    const [runList, packageList, testList] = [await list('run'), await list('package'), await list('test')];
    for (const [outer, inner, name] of [[packageList, runList, 'package'], [testList, packageList, 'test']]) {
      assert.deepEqual(inner.filter((p) => !outer.includes(p)), [], `${name} lacks some of the mode before it`);
    }
    for (const wanted of ['libgtest-dev', 'debootstrap', 'kwin-x11 lean', 'kwin-wayland lean', 'plasma-wayland-protocols lean', 'npm unless-npm']) {
      assert.ok(testList.includes(wanted), `test lacks "${wanted}": ${testList.join(', ')}`);
    }
    // googletest holds only GoogleTest's sources: CMake finds no library in it.
    assert.ok(!testList.includes('googletest'), 'test names googletest instead of libgtest-dev');
  });

  test('names only packages this system\'s archive has', async () => {
    const names = [...new Set([...(await list('test')), ...(await list('fuzz'))].map((line) => line.split(' ')[0]))];
    const shown = await run('apt-cache', ['show', '--no-all-versions', ...names], { timeout: 60_000 });
    const found = new Set([...shown.stdout.matchAll(/^Package: (.*)$/gm)].map((m) => m[1]));
    assert.deepEqual(names.filter((name) => !found.has(name)), [], shown.stderr);
  });

  test('an unknown mode is refused, installing nothing', async () => {
    // No dpkg-query or apt-get on the PATH: listing must not need them.
    const result = await run('/bin/bash', [script('setup.sh'), '--list', 'everything'], { env: { PATH: '/nonexistent' } });
    assert.equal(result.code, 2);
    assert.match(result.stderr, /usage: scripts\/setup\.sh \[--list\] run\|package\|test\|fuzz/);
  });
});

describe('scripts/with-debian.sh', () => {
  test('refuses a release it does not build, touching nothing', async () => {
    for (const args of [[], ['12', '--prepare'], ['sid', '/usr/bin/true']]) {
      const result = await run(script('with-debian.sh'), args);
      assert.equal(result.code, 2, result.stderr);
      assert.match(result.stderr, /usage: .*with-debian\.sh 13\|unstable --prepare \| command args/);
    }
  });

  // It may remove the folder to build it afresh: never a folder of the system.
  for (const [release, variable] of [['13', 'GLOWHALO_DEBIAN13_ROOT'], ['unstable', 'GLOWHALO_DEBIAN_UNSTABLE_ROOT']]) {
    for (const root of ['/', '/var', '/var/']) {
      test(`${release}: refuses ${root} as the root, touching nothing`, async () => {
        const result = await run(script('with-debian.sh'), [release, '/usr/bin/true'], { env: { ...process.env, [variable]: root } });
        assert.equal(result.code, 2, result.stderr);
        assert.match(result.stderr, new RegExp(`${variable} wants a folder of its own`));
      });
    }
  }

  test('a command before --prepare built this checkout there fails, saying so, and leaves nothing mounted', async (t) => {
    if (process.getuid?.() !== 0) return t.skip('runs as root only: it mounts and uses chroot');
    const root = mkdtempSync(path.join(tmpdir(), 'glowhalo-debian-'));
    try {
      for (const [release, variable] of [['13', 'GLOWHALO_DEBIAN13_ROOT'], ['unstable', 'GLOWHALO_DEBIAN_UNSTABLE_ROOT']]) {
        const result = await run(script('with-debian.sh'), [release, '/usr/bin/true'], {
          env: { ...process.env, [variable]: path.join(root, release) },
        });
        assert.equal(result.code, 1, result.stderr);
        assert.match(result.stderr, new RegExp(`no prepared copy of this checkout .* run scripts/with-debian\\.sh ${release} --prepare first`));
      }
      const mounts = (await run('cat', ['/proc/self/mounts'])).stdout;
      assert.ok(!mounts.includes(root), mounts);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
