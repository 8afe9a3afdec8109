// The ring on several monitors: the start on the stored monitor, `M` and its
// placement, carrying the ring across monitors by dragging, and monitors that
// change while the page runs. The double's current monitor is the viewport
// (800 x 600); the others lie around it, some at negative coordinates.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, placement } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const mon = (name, geometry, primary = false) => {
  const [, w, h, x, y] = geometry.match(/^(\d+)x(\d+)([+-]\d+)([+-]\d+)$/).map(Number);
  return { name, x, y, width: w, height: h, scale: 1, primary };
};

const setMonitorCalls = () => page.run(() => window.__double.calls
  .filter((c) => c.op === 'setMonitor').map((c) => c.args[0]));
const stored = (key) => page.run((k) => localStorage.getItem(k), key);
const ringAt = async () => (await page.state()).transforms.ring;
const settle = () => page.runAsync((done) => setTimeout(done, 30));

describe('M sends the ring to the next monitor, left to right then top to bottom', () => {
  const cases = [
    {
      name: 'side by side, to the larger one on the right and back',
      monitors: [mon('A', '800x600+0+0'), mon('B', '1920x1080+800+0', true)],
      presses: [{ to: 'B', centre: [960, 540] }, { to: 'A', centre: [400, 300] }],
    },
    {
      name: 'a monitor above (negative y) comes first in its column',
      monitors: [mon('A', '800x600+0+0', true), mon('U', '1280x1024+0-1024')],
      storage: { ringX: '100', ringY: '100' },
      // 100/800 of 1280 is 160, 100/600 of 1024 is 171: pulled in to 200,
      // the ring's radius, so that it is whole on screen.
      presses: [{ to: 'U', centre: [200, 200] }],
    },
    {
      name: 'from the rightmost to one left of the primary (negative x) wraps round',
      monitors: [mon('A', '800x600+0+0', true), mon('L', '1024x768-1024+100')],
      storage: { ringX: '700', ringY: '550' },
      presses: [{ to: 'L', centre: [824, 568] }],
    },
    {
      name: 'a ring larger than the next monitor is centred on it',
      monitors: [mon('A', '800x600+0+0', true), mon('S', '640x480+800+0')],
      storage: { ringSize: '1000', ringX: '100', ringY: '100' },
      presses: [{ to: 'S', centre: [320, 240], size: 1000 }],
    },
    {
      name: 'three listed out of order go round in screen order',
      monitors: [mon('C', '800x600+1600+0'), mon('A', '800x600+0+0', true), mon('B', '800x600+800+0')],
      presses: [{ to: 'B', centre: [400, 300] }, { to: 'C', centre: [400, 300] }, { to: 'A', centre: [400, 300] }],
    },
    {
      name: 'a staircase goes by x before y',
      monitors: [mon('A', '800x600+0+0', true), mon('C', '800x600+1600+300'), mon('B', '800x600+800+600')],
      presses: [{ to: 'B', centre: [400, 300] }, { to: 'C', centre: [400, 300] }, { to: 'A', centre: [400, 300] }],
    },
  ];
  for (const { name, monitors, storage = {}, presses } of cases) {
    test(name, async () => {
      await page.load({ storage, double: { inputRegion: true, monitors: { monitors, current: 'A' } } });
      for (const [i, { to, centre, size = 400 }] of presses.entries()) {
        await page.key('M');
        await settle();
        assert.deepEqual((await setMonitorCalls()).at(-1), to, `press ${i + 1}`);
        const thickness = Math.min(100, Math.max(10, size * 0.1));
        assert.deepEqual(await ringAt(), placement(centre[0], centre[1], size, thickness).ring, `press ${i + 1}`);
        assert.equal(await stored('ringMonitor'), to);
        assert.deepEqual([await stored('ringX'), await stored('ringY')], centre.map(String));
      }
      assert.equal((await setMonitorCalls()).length, presses.length);
    });
  }

  test('with one monitor, or none offered, M changes nothing', async (t) => {
    for (const monitors of [{ monitors: [mon('A', '800x600+0+0', true)], current: 'A' }, undefined]) {
      await t.test(monitors ? 'one monitor' : 'no monitors offered', async () => {
        await page.load({ double: { inputRegion: true, monitors } });
        await page.key('m');
        await settle();
        assert.deepEqual(await setMonitorCalls(), []);
        assert.equal(await ringAt(), placement(400, 300, 400, 40).ring);
        assert.equal(await stored('ringMonitor'), null);
      });
    }
  });
});

describe('dragging the ring past its monitor\'s edge carries it over under the pointer', () => {
  // The drag takes the band 180 right of the centre (400, 300), then the
  // pointer goes to `to` in the current window's coordinates.
  const cases = [
    {
      name: 'onto the monitor to the right',
      monitors: [mon('A', '800x600+0+0', true), mon('B', '1024x768+800+0')],
      to: [850, 310], lands: 'B', centre: [-130, 310],
    },
    {
      name: 'onto a monitor left of the primary (negative x)',
      monitors: [mon('A', '800x600+0+0', true), mon('L', '1024x768-1024+0')],
      to: [-30, 300], lands: 'L', centre: [814, 300],
    },
    {
      name: 'onto the monitor above (negative y)',
      monitors: [mon('A', '800x600+0+0', true), mon('U', '800x600+0-600')],
      to: [580, -20], lands: 'U', centre: [400, 580],
    },
    {
      name: 'from a monitor not at the screen\'s origin onto the primary at its left',
      monitors: [mon('P', '1024x768+0+0', true), mon('A', '800x600+1024+0')],
      to: [-30, 300], lands: 'P', centre: [814, 300],
    },
    {
      name: 'past an edge with no monitor beyond: it stays',
      monitors: [mon('A', '800x600+0+0', true), mon('B', '1024x768+800+0')],
      to: [580, -50], lands: null, centre: [400, -50],
    },
    {
      name: 'into the gap beside a smaller neighbour: it stays',
      monitors: [mon('A', '800x600+0+0', true), mon('B', '400x300+800+0')],
      to: [850, 450], lands: null, centre: [670, 450],
    },
  ];
  for (const { name, monitors, to, lands, centre } of cases) {
    test(name, async () => {
      await page.load({ double: { inputRegion: true, monitors: { monitors, current: 'A' } } });
      await page.mouse('mousedown', '#ring', { clientX: 580, clientY: 300, button: 0, buttons: 1 });
      await page.mouse('mousemove', null, { clientX: to[0], clientY: to[1], buttons: 1 });
      await settle();
      assert.deepEqual(await setMonitorCalls(), lands ? [lands] : []);
      assert.equal(await ringAt(), placement(centre[0], centre[1], 400, 40).ring);
      if (lands) {
        // Moves in the old window's coordinates that come after the window
        // moved (WebKit repeats the last one, and sends on those queued):
        // the ring stays.
        for (const late of [to, [to[0] + 5, to[1] - 3]]) {
          await page.mouse('mousemove', null, { clientX: late[0], clientY: late[1], buttons: 1 });
          assert.equal(await ringAt(), placement(centre[0], centre[1], 400, 40).ring, `moved by a late move to ${late}`);
        }
      }
      const target = monitors.find((m) => m.name === (lands ?? 'A'));
      const from = monitors.find((m) => m.name === 'A');
      // The drag goes on in the new window's coordinates: the pointer 10
      // further right on the screen moves the ring 10 further right.
      const next = [to[0] + from.x - target.x + 10, to[1] + from.y - target.y];
      await page.mouse('mousemove', null, { clientX: next[0], clientY: next[1], buttons: 1 });
      await page.mouse('mouseup', null, { clientX: next[0], clientY: next[1] });
      assert.equal(await ringAt(), placement(centre[0] + 10, centre[1], 400, 40).ring);
      assert.deepEqual([await stored('ringX'), await stored('ringY')], [String(centre[0] + 10), String(centre[1])]);
      assert.equal(await stored('ringMonitor'), lands);
    });
  }

  test('a monitor that went away before the window got there: the ring stays and the drag goes on', async () => {
    const monitors = [mon('A', '800x600+0+0', true), mon('B', '1024x768+800+0')];
    await page.load({ double: { inputRegion: true, monitors: { monitors, current: 'A' } } });
    await page.run(() => { window.__double.monitors.monitors.pop(); });
    await page.mouse('mousedown', '#ring', { clientX: 580, clientY: 300, button: 0, buttons: 1 });
    await page.mouse('mousemove', null, { clientX: 850, clientY: 300, buttons: 1 });
    await settle();
    assert.deepEqual(await setMonitorCalls(), ['B']);
    assert.equal(await ringAt(), placement(670, 300, 400, 40).ring);
    await page.mouse('mousemove', null, { clientX: 700, clientY: 300, buttons: 1 });
    assert.equal(await ringAt(), placement(520, 300, 400, 40).ring);
    assert.equal(await stored('ringMonitor'), null);
  });
});

describe('the stored monitor at start', () => {
  const monitors = { monitors: [mon('A', '800x600+0+0', true), mon('B', '1024x768+800+0')], current: 'A' };
  const cases = [
    { name: 'attached: the window goes to it, placed by the shell', ringMonitor: 'B', ops: ['monitors', 'setMonitor'] },
    { name: 'absent: the primary one, the choice kept', ringMonitor: 'HDMI-9', ops: ['monitors', 'setSize', 'setPosition'] },
    { name: 'the one already covered: as a plain start', ringMonitor: 'A', ops: ['monitors', 'setSize', 'setPosition'] },
    { name: 'nothing stored: as a plain start', ringMonitor: null, ops: ['monitors', 'setSize', 'setPosition'] },
  ];
  for (const { name, ringMonitor, ops } of cases) {
    test(name, async () => {
      const storage = ringMonitor ? { ringMonitor, ringX: '300', ringY: '200' } : { ringX: '300', ringY: '200' };
      await page.load({ storage, double: { inputRegion: true, monitors } });
      const calls = (await page.windowCalls()).map((c) => c.op).filter((op) => op !== 'setInputRegion');
      assert.deepEqual(calls.slice(1), ops);
      if (ops.includes('setMonitor')) assert.deepEqual(await setMonitorCalls(), [ringMonitor]);
      assert.equal(await ringAt(), placement(300, 200, 400, 40).ring);
      assert.deepEqual(await page.storageWrites(), [], 'starting stores nothing');
      assert.equal(await stored('ringMonitor'), ringMonitor);
    });
  }
});

describe('monitors that change while the page runs', () => {
  test('after the shell says the monitors changed, M goes by the new list', async () => {
    const monitors = { monitors: [mon('A', '800x600+0+0', true), mon('B', '1024x768+800+0')], current: 'B' };
    await page.load({ storage: { ringMonitor: 'B' }, double: { inputRegion: true, monitors } });
    // B unplugged: the shell moved the window to A and says so.
    await page.run(() => {
      window.__double.monitors = { monitors: [window.__double.monitors.monitors[0]], current: 'A' };
      window.dispatchEvent(new Event('glowhalo-monitors'));
    });
    await settle();
    await page.key('M');
    await settle();
    assert.deepEqual(await setMonitorCalls(), []);
    // C plugged in: nothing moves until the user asks.
    await page.run(() => {
      window.__double.monitors.monitors.push({ name: 'C', x: 800, y: 0, width: 800, height: 600, scale: 2, primary: false });
      window.dispatchEvent(new Event('glowhalo-monitors'));
    });
    await settle();
    assert.deepEqual(await setMonitorCalls(), []);
    assert.equal(await stored('ringMonitor'), 'B', 'the stored choice outlives the unplugging');
    await page.key('M');
    await settle();
    assert.deepEqual(await setMonitorCalls(), ['C']);
    assert.equal(await stored('ringMonitor'), 'C');
  });
});
