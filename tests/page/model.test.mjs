// Ring model, layout, persistence and the start sequence.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, placement } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

describe('start with nothing saved', () => {
  test('default ring of 400 centred on the initial 800x600 viewport', async () => {
    await page.load();
    const s = await page.state();
    assert.deepEqual(await page.run(() => [innerWidth, innerHeight]), [800, 600]);
    assert.equal(s.props['--ring-size'], '400px');
    assert.equal(s.props['--ring-thickness'], '40px');
    assert.equal(s.props['--brand-font-size'], '12px');
    assert.deepEqual(s.transforms, {
      ring: 'translate(200px, 100px)',
      brand: 'translate(400px, 120px) translate(-50%, -50%)',
      sliderLeft: 'translate(220px, 300px) translate(-50%, -50%)',
      sliderRight: 'translate(580px, 300px) translate(-50%, -50%)',
      bottomControls: 'translate(400px, 480px) translate(-50%, -50%)',
      help: 'translate(400px, 400px) translate(-50%, -50%)',
    });
    assert.equal(s.props['--ring-color'], 'rgb(255, 255, 255)');
    assert.equal(s.props['--ring-glow'], 'rgba(255, 255, 255, 0.6)');
    assert.equal(s.props['--dim-opacity'], '0');
    assert.equal(s.helpHidden, true);
    // Starting stores nothing: the default position is worked out afresh.
    assert.deepEqual(s.storage, { ringSize: null, ringX: null, ringY: null, dimOpacity: null, colorTemp: null });
  });

  test('start sequence: screen size, then origin, both awaited, then one ignore request', async () => {
    await page.load({ double: { hold: { setSize: true } }, started: false });
    assert.deepEqual((await page.windowCalls()).map((c) => c.op), ['currentWindow', 'setSize'],
      'nothing may follow setSize before it completes');
    const screen = await page.run(() => [screen.width, screen.height]);
    await page.run(() => { window.__double.hold.setPosition = true; window.__double.release('setSize'); });
    await page.runAsync((done) => setTimeout(done, 50));
    assert.deepEqual(await page.windowCalls(), [
      { op: 'currentWindow', args: [] },
      { op: 'setSize', args: screen },
      { op: 'setPosition', args: [0, 0] },
    ], 'nothing may follow setPosition before it completes');
    assert.equal((await page.state()).transforms.ring, '', 'no layout before the window is placed');
    await page.run(() => window.__double.release('setPosition'));
    await page.waitTicks(2);
    assert.deepEqual((await page.windowCalls()).slice(3), [{ op: 'setIgnorePointerEvents', args: [true] }]);
    assert.equal((await page.state()).transforms.ring, 'translate(200px, 100px)');
  });
});

describe('refused window requests leave the fallbacks', () => {
  const cases = [
    { refused: 'setSize', ops: ['currentWindow', 'setSize'] },
    { refused: 'setPosition', ops: ['currentWindow', 'setSize', 'setPosition'] },
    { refused: 'setSize', ops: ['currentWindow', 'setSize'], inputRegion: true },
    { refused: 'setPosition', ops: ['currentWindow', 'setSize', 'setPosition'], inputRegion: true },
  ];
  for (const { refused, ops, inputRegion = false } of cases) {
    test(`${refused} refused${inputRegion ? ', the shell shaping input' : ''}`, async () => {
      await page.load({
        storage: { dimOpacity: '40', colorTemp: '50' },
        double: { reject: { [refused]: true }, inputRegion },
        started: false,
      });
      assert.deepEqual((await page.windowCalls()).map((c) => c.op), ops);
      // No handler is installed: keys, wheel, buttons and drags do nothing.
      await page.key('+');
      await page.key('ArrowUp');
      await page.key('h');
      await page.key('Escape');
      await page.wheel(100);
      await page.run(() => document.getElementById('help-btn').click());
      await page.run(() => document.getElementById('quit-btn').click());
      await page.mouse('mousedown', '#ring', { clientX: 10, clientY: 10, button: 0, buttons: 1 });
      await page.mouse('mousemove', null, { clientX: 60, clientY: 60, buttons: 1 });
      await page.mouse('mouseup', null, { clientX: 60, clientY: 60 });
      await page.run(() => window.dispatchEvent(new Event('resize')));
      await page.runAsync((done) => setTimeout(done, 100));
      const s = await page.state();
      assert.deepEqual(Object.values(s.transforms), ['', '', '', '', '', '']);
      assert.deepEqual(Object.values(s.props), ['', '', '', '', '', '']);
      assert.equal(s.helpHidden, true);
      assert.equal(s.bodyCursor, '');
      assert.equal(s.dimSlider, '0', 'the dimming control is not set up');
      assert.deepEqual(s.storage, { ringSize: null, ringX: null, ringY: null, dimOpacity: '40', colorTemp: '50' });
      // No poll, no region and no further request of any kind.
      assert.deepEqual((await page.run(() => window.__double.calls)).map((c) => c.op), ops);
    });
  }
});

describe('restoring the diameter', () => {
  const cases = [
    { saved: '100', size: 100 },
    { saved: '1600', size: 1600 },
    { saved: '680', size: 680 },
    { saved: '99', size: 400 },
    { saved: '1601', size: 400 },
    { saved: '0', size: 400 },
    { saved: '-500', size: 400 },
    { saved: 'large', size: 400 },
    { saved: '', size: 400 },
    { saved: '450px', size: 450 },
    { saved: '  300', size: 300 },
    { saved: '500.9', size: 500 },
  ];
  for (const { saved, size } of cases) {
    test(`saved ${JSON.stringify(saved)} gives ${size}`, async () => {
      await page.load({ storage: { ringSize: saved } });
      const s = await page.state();
      assert.equal(s.props['--ring-size'], `${size}px`);
      assert.equal(s.props['--ring-thickness'], `${size * 0.1}px`, 'band is a tenth at start, unclamped');
      assert.equal(s.transforms.ring, placement(400, 300, size, size * 0.1).ring);
      assert.equal(s.storage.ringSize, saved, 'reading never rewrites the stored text');
    });
  }

  test('450px steps by 20 from 450 and stops at the bounds', async () => {
    await page.load({ storage: { ringSize: '450px' } });
    await page.key('-');
    assert.equal((await page.state()).storage.ringSize, '430');
    await page.key('-', 20);
    assert.equal((await page.state()).storage.ringSize, '100');
    await page.key('+', 80);
    const s = await page.state();
    assert.equal(s.storage.ringSize, '1600');
    assert.equal(s.props['--ring-size'], '1600px');
  });
});

describe('band width and label size', () => {
  test('a ring restored at 1600 has band 160; the first grow step narrows it to 100 and stores 1600 again', async () => {
    await page.load({ storage: { ringSize: '1600' } });
    let s = await page.state();
    assert.equal(s.props['--ring-thickness'], '160px');
    assert.deepEqual(s.transforms, placement(400, 300, 1600, 160));
    await page.run(() => localStorage.removeItem('ringSize'));
    await page.key('+');
    s = await page.state();
    assert.equal(s.props['--ring-size'], '1600px');
    assert.equal(s.props['--ring-thickness'], '100px');
    assert.deepEqual(s.transforms, placement(400, 300, 1600, 100));
    assert.equal(s.storage.ringSize, '1600');
  });

  const bounds = [
    { saved: '100', key: '-', size: 100, band: 10 },
    { saved: '1600', key: '=', size: 1600, band: 100 },
  ];
  for (const { saved, key, size, band } of bounds) {
    test(`a resize at the bound ${size} re-lays out and stores ${size} again`, async () => {
      await page.load({ storage: { ringSize: saved, ringX: '300', ringY: '200' } });
      await page.run(() => {
        localStorage.removeItem('ringSize');
        document.getElementById('ring').style.transform = '';
      });
      await page.key(key);
      const s = await page.state();
      assert.equal(s.storage.ringSize, String(size));
      assert.equal(s.props['--ring-thickness'], `${band}px`);
      assert.deepEqual(s.transforms, placement(300, 200, size, band));
      assert.equal(s.storage.ringX, '300', 'a resize does not store the position');
    });
  }

  const labels = [
    { size: '100', font: '8px' },
    { size: '260', font: '8px' },
    { size: '280', font: '8.4px' },
    { size: '360', font: '10.799999999999999px' },
    { size: '1600', font: '48px' },
  ];
  for (const { size, font } of labels) {
    test(`diameter ${size} writes --brand-font-size ${font}`, async () => {
      await page.load({ storage: { ringSize: size } });
      assert.equal((await page.state()).props['--brand-font-size'], font);
    });
  }
});

describe('restoring the centre', () => {
  const cases = [
    { name: 'fractions read back truncated', storage: { ringX: '682.5', ringY: '-12.5' }, centre: [682, -12] },
    { name: 'a stored 0 is used', storage: { ringX: '0', ringY: '0' }, centre: [0, 0] },
    { name: 'half off the screen', storage: { ringX: '-150', ringY: '650' }, centre: [-150, 650] },
    { name: 'missing y falls back alone', storage: { ringX: '150' }, centre: [150, 300] },
    { name: 'empty x falls back alone', storage: { ringX: '', ringY: '75' }, centre: [400, 75] },
    { name: 'non-numeric x falls back alone', storage: { ringX: 'left', ringY: '120' }, centre: [400, 120] },
    { name: 'a stored NaN falls back', storage: { ringX: 'NaN', ringY: 'NaN' }, centre: [400, 300] },
    { name: 'digits with a unit', storage: { ringX: '250px', ringY: ' 310' }, centre: [250, 310] },
  ];
  for (const { name, storage, centre } of cases) {
    test(name, async () => {
      await page.load({ storage });
      const s = await page.state();
      assert.deepEqual(s.transforms, placement(centre[0], centre[1], 400, 40));
      // Stored texts are left as they were until the ring is moved.
      assert.equal(s.storage.ringX, storage.ringX ?? null);
      assert.equal(s.storage.ringY, storage.ringY ?? null);
    });
  }

  test('a non-numeric centre is replaced by the next move', async () => {
    await page.load({ storage: { ringX: 'oops', ringY: 'oops' } });
    await page.key('ArrowRight');
    const s = await page.state();
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['410', '300']);
    assert.deepEqual(s.transforms, placement(410, 300, 400, 40));
  });

  test('the centre and diameter survive a reload', async () => {
    await page.load();
    await page.key('ArrowLeft');
    await page.key('ArrowDown');
    await page.key('+');
    await page.load({ storage: null });
    const s = await page.state();
    assert.deepEqual(s.transforms, placement(390, 310, 420, 42));
    assert.equal(s.props['--ring-size'], '420px');
  });
});
