// Input controls: drag, wheel, keys, sliders and buttons.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import { openPage, placement } from './harness.mjs';

let page;
before(async () => { page = await openPage(); });
after(async () => { await page?.close(); });

const DEFAULT = placement(400, 300, 400, 40);

async function exitCalls() {
  return (await page.windowCalls()).filter((c) => c.op === 'exitProcess');
}

describe('drag', () => {
  const travels = [
    { name: 'right and up', press: [400, 110], to: [450, 80], centre: [450, 270] },
    { name: 'left and down', press: [230, 300], to: [30, 520], centre: [200, 520] },
    { name: 'off the viewport edge', press: [400, 480], to: [790, 590], centre: [790, 410] },
  ];
  for (const { name, press, to, centre } of travels) {
    test(`the centre follows the pointer's travel: ${name}`, async () => {
      await page.load();
      await page.mouse('mousedown', '#ring', { clientX: press[0], clientY: press[1], button: 0, buttons: 1 });
      assert.equal((await page.state()).bodyCursor, 'grabbing');
      await page.mouse('mousemove', null, { clientX: (press[0] + to[0]) / 2, clientY: press[1], buttons: 1 });
      await page.mouse('mousemove', null, { clientX: to[0], clientY: to[1], buttons: 1 });
      let s = await page.state();
      assert.deepEqual(s.transforms, placement(centre[0], centre[1], 400, 40));
      assert.equal(s.bodyCursor, 'grabbing');
      assert.deepEqual([s.storage.ringX, s.storage.ringY], [null, null], 'nothing stored during a drag');
      await page.mouse('mouseup', null, { clientX: to[0], clientY: to[1], button: 0 });
      s = await page.state();
      assert.equal(s.bodyCursor, '');
      assert.deepEqual([s.storage.ringX, s.storage.ringY], centre.map(String));
      // After the release moves do nothing.
      await page.mouse('mousemove', null, { clientX: 10, clientY: 10, buttons: 1 });
      assert.deepEqual((await page.state()).transforms, placement(centre[0], centre[1], 400, 40));
    });
  }

  test('a real mouse drag moves the ring and stores it on release', async () => {
    await page.load();
    const actions = () => page.driver.actions();
    // Press on the label at 12 o'clock: it takes no pointer events, so the
    // press lands on the ring beneath it.
    await actions().move({ x: 400, y: 120, origin: Origin.VIEWPORT }).press()
      .move({ x: 430, y: 140, origin: Origin.VIEWPORT })
      .move({ x: 460, y: 170, origin: Origin.VIEWPORT }).perform();
    let s = await page.state();
    assert.deepEqual(s.transforms, placement(460, 350, 400, 40));
    assert.equal(s.bodyCursor, 'grabbing');
    assert.equal(s.storage.ringX, null);
    await actions().release().perform();
    s = await page.state();
    assert.equal(s.bodyCursor, '');
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['460', '350']);
  });

  const noStarts = [
    { name: 'the secondary button on the ring', target: '#ring', button: 2, buttons: 2 },
    { name: 'the middle button on the ring', target: '#ring', button: 1, buttons: 4 },
    { name: 'the help button', target: '#help-btn', button: 0, buttons: 1 },
    { name: 'the dimming slider', target: '#dim-slider', button: 0, buttons: 1 },
    { name: 'an input inside the ring', target: '#ring > input', button: 0, buttons: 1, fixture: true },
  ];
  for (const { name, target, button, buttons, fixture } of noStarts) {
    test(`a press on ${name} starts no drag`, async () => {
      await page.load();
      if (fixture) {
        await page.run(() => document.getElementById('ring').appendChild(document.createElement('input')));
      }
      await page.mouse('mousedown', target, { clientX: 400, clientY: 110, button, buttons });
      await page.mouse('mousemove', null, { clientX: 500, clientY: 200, buttons });
      await page.mouse('mouseup', null, { clientX: 500, clientY: 200, button });
      const s = await page.state();
      assert.deepEqual(s.transforms, DEFAULT);
      assert.equal(s.bodyCursor, '');
      assert.deepEqual([s.storage.ringX, s.storage.ringY], [null, null]);
    });
  }

  test('a release of any button ends the drag', async () => {
    await page.load();
    await page.mouse('mousedown', '#ring', { clientX: 400, clientY: 110, button: 0, buttons: 1 });
    await page.mouse('mousemove', null, { clientX: 420, clientY: 110, buttons: 1 });
    await page.mouse('mouseup', null, { clientX: 420, clientY: 110, button: 2, buttons: 1 });
    const s = await page.state();
    assert.equal(s.bodyCursor, '');
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['420', '300']);
  });

  test('a release the page never saw: the next move without the button ends the drag', async () => {
    await page.load();
    await page.mouse('mousedown', '#ring', { clientX: 400, clientY: 110, button: 0, buttons: 1 });
    await page.mouse('mousemove', null, { clientX: 440, clientY: 130, buttons: 1 });
    // The button came up outside the window; the pointer returns with no
    // button held.
    await page.mouse('mousemove', null, { clientX: 600, clientY: 500, buttons: 0 });
    let s = await page.state();
    assert.deepEqual(s.transforms, placement(440, 320, 400, 40), 'the ring stays where the drag left it');
    assert.equal(s.bodyCursor, '');
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['440', '320']);
    // The drag is over: later moves, held button or not, do nothing.
    await page.mouse('mousemove', null, { clientX: 100, clientY: 100, buttons: 1 });
    s = await page.state();
    assert.deepEqual(s.transforms, placement(440, 320, 400, 40));
  });
});

describe('wheel', () => {
  const cases = [
    { deltaY: 120, size: 380 },
    { deltaY: 0.5, size: 380 },
    { deltaY: 5000, size: 380 },
    { deltaY: 0, deltaX: 40, size: 420 },
    { deltaY: -3, size: 420 },
    { deltaY: -5000, size: 420 },
  ];
  for (const { deltaY, deltaX = 0, size } of cases) {
    test(`deltaY ${deltaY} resizes by one step to ${size} and is cancelled`, async () => {
      await page.load();
      assert.equal(await page.wheel(deltaY, deltaX), true, 'default action cancelled');
      const s = await page.state();
      assert.equal(s.props['--ring-size'], `${size}px`);
      assert.equal(s.props['--ring-thickness'], `${size / 10}px`);
      assert.deepEqual(s.transforms, placement(400, 300, size, size / 10), 'grows about its centre');
      assert.equal(s.storage.ringSize, String(size));
      assert.deepEqual([s.storage.ringX, s.storage.ringY], [null, null]);
    });
  }

  test('a real wheel turn over a slider resizes the ring', async () => {
    await page.load();
    // WebKitGTK's automation delivers a lone wheel turn reliably; a quick
    // series of them gets merged or dropped, so one turn it is.
    await page.driver.actions().move({ x: 220, y: 300, origin: Origin.VIEWPORT }).perform();
    await page.driver.actions().scroll(220, 300, 0, 120).perform();
    await page.driver.wait(async () => (await page.state()).storage.ringSize !== null, 2000,
      'the wheel turn never reached the page');
    const s = await page.state();
    assert.equal(s.storage.ringSize, '380');
    assert.equal(s.dimSlider, '0', 'the wheel resizes the ring, never steps the slider');
  });
});

describe('keys', () => {
  const rows = [
    { key: 'Escape', exit: true },
    { key: '+', size: 420 },
    { key: '=', size: 420 },
    { key: '-', size: 380 },
    { key: '_', size: 380 },
    { key: 'h', help: true },
    { key: 'H', help: true },
    { key: 'ArrowUp', centre: [400, 290], prevented: true },
    { key: 'ArrowDown', centre: [400, 310], prevented: true },
    { key: 'ArrowLeft', centre: [390, 300], prevented: true },
    { key: 'ArrowRight', centre: [410, 300], prevented: true },
    { key: 'escape' },
    { key: 'Esc' },
    { key: 'a' },
    { key: 'Enter' },
    { key: ' ' },
    { key: 'PageUp' },
  ];
  for (const { key, exit = false, size = 400, help = false, centre, prevented = false } of rows) {
    test(`key ${JSON.stringify(key)}`, async () => {
      await page.load();
      assert.equal(await page.key(key), prevented, 'default action cancelled');
      const s = await page.state();
      assert.deepEqual(await exitCalls(), exit ? [{ op: 'exitProcess', args: [0] }] : []);
      assert.equal(s.props['--ring-size'], `${size}px`);
      assert.equal(s.storage.ringSize, size === 400 ? null : String(size));
      assert.equal(s.helpHidden, !help);
      const [x, y] = centre ?? [400, 300];
      assert.deepEqual(s.transforms, placement(x, y, size, size / 10));
      assert.deepEqual([s.storage.ringX, s.storage.ringY], centre ? centre.map(String) : [null, null]);
    });
  }

  test('held keys act on every repeat, and nudges have no bounds', async () => {
    await page.load();
    await page.key('+', 3);
    await page.key('ArrowLeft', 70);
    const s = await page.state();
    assert.equal(s.storage.ringSize, '460');
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['-300', '300']);
    assert.deepEqual(s.transforms, placement(-300, 300, 460, 46));
  });

  test('real key presses: arrows nudge even with a slider focused, "+", "h" and Escape', async () => {
    await page.load({ storage: { dimOpacity: '40' } });
    await page.run(() => document.getElementById('dim-slider').focus());
    await page.driver.actions().sendKeys(Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_RIGHT).perform();
    let s = await page.state();
    assert.equal(s.dimSlider, '40', 'arrows never step a focused slider');
    assert.deepEqual([s.storage.ringX, s.storage.ringY], ['410', '280']);
    await page.driver.actions().sendKeys('+', 'h').perform();
    s = await page.state();
    assert.equal(s.storage.ringSize, '420');
    assert.equal(s.helpHidden, false);
    assert.deepEqual(await exitCalls(), []);
    await page.driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.deepEqual(await exitCalls(), [{ op: 'exitProcess', args: [0] }]);
  });
});

describe('sliders', () => {
  const telling = [
    { percent: 0, opacity: '0', rgb: '255, 255, 255' },
    { percent: 1, opacity: '0.01', rgb: '255, 255, 254' },
    { percent: 30, opacity: '0.3', rgb: '255, 251, 210' },
    { percent: 50, opacity: '0.5', rgb: '255, 248, 180' },
    { percent: 70, opacity: '0.7', rgb: '255, 245, 150' },
    { percent: 100, opacity: '1', rgb: '255, 240, 105' },
  ];

  test('moving the sliders applies and stores each value', async () => {
    await page.load();
    for (const { percent, opacity, rgb } of telling) {
      await page.slide('dim-slider', percent);
      await page.slide('temp-slider', percent);
      const s = await page.state();
      assert.equal(s.props['--dim-opacity'], opacity, `dimming ${percent}`);
      assert.equal(s.props['--ring-color'], `rgb(${rgb})`, `colour ${percent}`);
      assert.equal(s.props['--ring-glow'], `rgba(${rgb}, 0.6)`, `glow ${percent}`);
      assert.equal(s.storage.dimOpacity, String(percent));
      assert.equal(s.storage.colorTemp, String(percent));
    }
  });

  const saved = [
    ...telling.map(({ percent, opacity, rgb }) => ({ stored: String(percent), slider: String(percent), opacity, rgb })),
    { stored: '150', slider: '100', opacity: '1.5', rgb: '255, 233, 30' },
    { stored: '-20', slider: '0', opacity: '-0.2', rgb: '255, 258, 285' },
    { stored: '35.9', slider: '35', opacity: '0.35', rgb: '255, 250, 203' },
    { stored: 'dark', slider: '0', opacity: '0', rgb: '255, 255, 255' },
    { stored: '', slider: '0', opacity: '0', rgb: '255, 255, 255' },
  ];
  for (const { stored, slider, opacity, rgb } of saved) {
    test(`saved ${JSON.stringify(stored)}: slider at ${slider}, the effect from the saved number`, async () => {
      await page.load({ storage: { dimOpacity: stored, colorTemp: stored } });
      const s = await page.state();
      assert.equal(s.dimSlider, slider);
      assert.equal(s.tempSlider, slider);
      assert.equal(s.props['--dim-opacity'], opacity);
      assert.equal(s.props['--ring-color'], `rgb(${rgb})`);
      assert.equal(s.props['--ring-glow'], `rgba(${rgb}, 0.6)`);
      assert.equal(s.storage.dimOpacity, stored, 'not rewritten until the slider moves');
    });
  }

  test('a saved value out of range is replaced by the slider\'s own once it moves', async () => {
    await page.load({ storage: { dimOpacity: '150', colorTemp: '150' } });
    await page.slide('dim-slider', 90);
    await page.slide('temp-slider', 90);
    const s = await page.state();
    assert.equal(s.props['--dim-opacity'], '0.9');
    assert.equal(s.props['--ring-color'], 'rgb(255, 242, 120)');
    assert.deepEqual([s.storage.dimOpacity, s.storage.colorTemp], ['90', '90']);
  });

  test('real clicks: the sliders stand upright and grow upward', async () => {
    await page.load();
    const rect = await page.run(() => {
      const r = document.getElementById('dim-slider').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    assert.ok(rect.height > rect.width, `upright: ${rect.width}x${rect.height}`);
    const x = Math.round(rect.x + rect.width / 2);
    const click = (y) => page.driver.actions().move({ x, y: Math.round(y), origin: Origin.VIEWPORT }).click().perform();
    await click(rect.y + 3);
    const high = await page.state();
    await click(rect.y + rect.height - 3);
    const low = await page.state();
    assert.ok(Number(high.dimSlider) > 80, `a click near the top gives ${high.dimSlider}`);
    assert.ok(Number(low.dimSlider) < 20, `a click near the bottom gives ${low.dimSlider}`);
    for (const s of [high, low]) {
      assert.equal(s.storage.dimOpacity, s.dimSlider);
      assert.equal(s.props['--dim-opacity'], String(Number(s.dimSlider) / 100));
    }
  });
});

describe('buttons', () => {
  test('the help button shows and hides the card', async () => {
    await page.load();
    const button = await page.driver.findElement({ id: 'help-btn' });
    await button.click();
    assert.equal((await page.state()).helpHidden, false);
    await button.click();
    assert.equal((await page.state()).helpHidden, true);
    await page.key('h');
    await button.click();
    assert.equal((await page.state()).helpHidden, true, 'key and button toggle the same card');
  });

  test('the quit button exits with code 0', async () => {
    await page.load();
    await (await page.driver.findElement({ id: 'quit-btn' })).click();
    assert.deepEqual(await exitCalls(), [{ op: 'exitProcess', args: [0] }]);
  });

  test('a failed exit leaves the page working', async () => {
    await page.load({ double: { reject: { exitProcess: true } } });
    await (await page.driver.findElement({ id: 'quit-btn' })).click();
    await page.key('Escape');
    await page.key('+');
    const s = await page.state();
    assert.deepEqual(await exitCalls(), [{ op: 'exitProcess', args: [0] }, { op: 'exitProcess', args: [0] }]);
    assert.equal(s.storage.ringSize, '420');
  });
});
