// Page test harness: serves src/ over local HTTP with the shell's script
// interface replaced by a recording double, starts WebKitWebDriver on a free
// port and drives MiniBrowser through selenium-webdriver.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
const srcDir = path.resolve(here, '../../src');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const VIEWPORT = { width: 800, height: 600 };
export const STORAGE_KEYS = ['ringSize', 'ringX', 'ringY', 'dimOpacity', 'colorTemp'];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

async function startServer() {
  const doubleSource = await readFile(path.join(here, 'double.js'), 'utf8');
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let name = url.pathname === '/' ? '/index.html' : url.pathname;
    if (name === '/blank.html') {
      res.writeHead(200, { 'content-type': CONTENT_TYPES['.html'] });
      res.end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    const file = path.join(srcDir, path.normalize(name));
    if (!file.startsWith(srcDir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    let body;
    try {
      body = await readFile(file, 'utf8');
    } catch {
      res.writeHead(404).end();
      return;
    }
    if (name === '/index.html') {
      const at = body.indexOf('<head>');
      if (at < 0) throw new Error('index.html has no <head> to put the shell double into');
      body = body.slice(0, at + 6) + `<script>${doubleSource}</script>` + body.slice(at + 6);
    }
    res.writeHead(200, {
      'content-type': CONTENT_TYPES[path.extname(name)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function startWebDriver() {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  let spawnError = null;
  child.once('error', (error) => { spawnError = error; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // Never leave the driver behind, even when this process ends abruptly.
  const stop = () => child.kill();
  process.once('exit', stop);
  child.once('exit', () => process.off('exit', stop));
  for (let i = 0; i < 100; i += 1) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return { child, port, exited };
    } catch { /* not listening yet */ }
    if (child.exitCode !== null || spawnError) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill();
  if (spawnError?.code === 'ENOENT') throw new Error('WebKitWebDriver is missing (webkit2gtk-driver; scripts/setup.sh test installs it)');
  throw new Error(`WebKitWebDriver on port ${port} did not come up: ${stderr.trim() || 'no output'}`);
}

// One browser per test file. `page.load()` navigates afresh for every case.
export async function openPage() {
  if (!process.env.DISPLAY) {
    throw new Error('page tests need a display: run them through scripts/with-display.sh');
  }
  if (!existsSync(MINIBROWSER)) {
    throw new Error(`MiniBrowser is missing: ${MINIBROWSER} (libwebkit2gtk-4.1-0)`);
  }
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  let webDriver;
  let driver;
  try {
    webDriver = await startWebDriver();
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${webDriver.port}`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
      })
      .build();
    await driver.get(`${origin}/blank.html`);
    await fitViewport(driver, VIEWPORT);
  } catch (error) {
    if (driver) await driver.quit().catch(() => {});
    if (webDriver) webDriver.child.kill();
    server.close();
    throw error;
  }
  return new Page(driver, origin, server, webDriver);
}

// Sizes the window so that the viewport is exactly `size` (MiniBrowser
// keeps a toolbar above the web view).
async function fitViewport(driver, size) {
  const win = driver.manage().window();
  await win.setRect({ x: 0, y: 0, ...size });
  for (let i = 0; i < 3; i += 1) {
    // The page sees the new size a little after the window has it.
    let w;
    let h;
    for (let j = 0; j < 20; j += 1) {
      [w, h] = await driver.executeScript('return [innerWidth, innerHeight]');
      if (w === size.width && h === size.height) return;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    const rect = await win.getRect();
    await win.setRect({
      width: rect.width + size.width - w,
      height: rect.height + size.height - h,
    });
  }
  const [w, h] = await driver.executeScript('return [innerWidth, innerHeight]');
  throw new Error(`could not size the viewport to ${size.width}x${size.height}, got ${w}x${h}`);
}

class Page {
  constructor(driver, origin, server, webDriver) {
    this.driver = driver;
    this.origin = origin;
    this.server = server;
    this.webDriver = webDriver;
  }

  async close() {
    await this.driver.quit().catch(() => {});
    this.webDriver.child.kill();
    await this.webDriver.exited;
    await new Promise((resolve) => this.server.close(resolve));
  }

  // Resizes the browser window so that the viewport is width x height, as
  // the shell's window follows a changed monitor; the page gets a resize
  // event. `resizeViewport()` goes back to VIEWPORT.
  resizeViewport(width = VIEWPORT.width, height = VIEWPORT.height) {
    return fitViewport(this.driver, { width, height });
  }

  // Loads the overlay page. `storage`: the local storage to start from
  // (an object of key -> text; null keeps what is stored). `double`: initial
  // settings of the shell double. `started`: wait for the start sequence to
  // finish, i.e. the first pass-through request, an ignore request of the
  // poll or a region (false when a window request is meant to be refused).
  async load({ storage = {}, double = {}, started = true } = {}) {
    if (storage !== null) {
      await this.driver.executeScript((entries) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, storage);
    }
    const query = new URLSearchParams({ double: JSON.stringify(double) });
    await this.driver.get(`${this.origin}/index.html?${query}`);
    if (started) {
      await this.driver.wait(
        () => this.run(() => window.__double.calls
          .some((c) => c.op === 'setIgnorePointerEvents' || c.op === 'setInputRegion')),
        5000,
        'start sequence did not reach pointer pass-through',
      );
    } else {
      await this.driver.wait(
        () => this.run(() => window.__double.calls.some((c) => c.op === 'setSize')),
        5000,
        'start sequence made no window request',
      );
      // Let any continuation of the start sequence run before judging it.
      await this.runAsync((done) => setTimeout(done, 100));
    }
  }

  // Runs a function in the page; arguments and result go through WebDriver.
  run(fn, ...args) {
    return this.driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
  }

  // Runs a function in the page that finishes by calling its last argument.
  runAsync(fn, ...args) {
    return this.driver.executeAsyncScript(`return (${fn}).apply(null, arguments)`, ...args);
  }

  // Waits until n more polls have been answered and judged.
  waitTicks(n = 3) {
    return this.runAsync((count, done) => { window.__double.waitTicks(count).then(done); }, n);
  }

  windowCalls() {
    return this.run(() => window.__double.windowCalls());
  }

  // Resolves after the next animation frame of the page (and so after every
  // frame callback the page asked for before this call).
  nextFrame(frames = 1) {
    return this.runAsync((n, done) => {
      const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    }, frames);
  }

  // Every input region sent so far, in order, read once any region the page
  // has asked for has gone out (it sends one at most every 16 ms).
  regions() {
    return this.runAsync((done) => setTimeout(() => done(window.__double.calls
      .filter((c) => c.op === 'setInputRegion').map((c) => c.args[0])), 20));
  }

  // The bounding rectangles of the elements with these ids, as the page
  // measures them now.
  rectsOf(ids) {
    return this.run((list) => list.map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }), ids);
  }

  // Every localStorage.setItem of the page since it loaded, as [key, value].
  storageWrites() {
    return this.run(() => window.__double.storageWrites);
  }

  // The arguments of every pointer-mode request so far (true = ignore).
  modeRequests() {
    return this.run(() => window.__double.calls
      .filter((c) => c.op === 'setIgnorePointerEvents').map((c) => c.args[0]));
  }

  // Puts the pointer at a page point and lets the poll judge it a few times.
  async pointAt(x, y, ticks = 3) {
    await this.run((px, py) => { window.__double.cursor = [px, py]; }, x, y);
    await this.waitTicks(ticks);
  }

  // Dispatches a synthetic keydown on the body (`times` times, as a held
  // key repeats); returns whether the page cancelled the last one.
  key(key, times = 1) {
    return this.run((k, n) => {
      let prevented = false;
      for (let i = 0; i < n; i += 1) {
        const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        prevented = event.defaultPrevented;
      }
      return prevented;
    }, key, times);
  }

  // Dispatches a synthetic wheel event on the ring; returns whether the page
  // cancelled it.
  wheel(deltaY, deltaX = 0) {
    return this.run((dy, dx) => {
      const event = new WheelEvent('wheel', { deltaY: dy, deltaX: dx, bubbles: true, cancelable: true });
      document.getElementById('ring').dispatchEvent(event);
      return event.defaultPrevented;
    }, deltaY, deltaX);
  }

  // Dispatches a synthetic mouse event of `type` on the element matched by
  // `selector` (or the document), with the given MouseEvent fields.
  mouse(type, selector, init = {}) {
    return this.run((t, sel, fields) => {
      const target = sel ? document.querySelector(sel) : document;
      target.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, ...fields }));
    }, type, selector, init);
  }

  // Sets a slider's value as a user would and fires its input event.
  slide(id, value) {
    return this.run((sliderId, v) => {
      const slider = document.getElementById(sliderId);
      slider.value = v;
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }, id, value);
  }

  // What the page shows and stores, as texts.
  state() {
    return this.run((keys) => {
      const root = document.documentElement.style;
      const transform = (id) => document.getElementById(id).style.transform;
      return {
        transforms: {
          ring: transform('ring'),
          brand: transform('brand'),
          sliderLeft: transform('slider-left'),
          sliderRight: transform('slider-right'),
          bottomControls: transform('bottom-controls'),
          help: transform('help'),
        },
        // Each custom property as the page set it: on the element that
        // uses it (#ring, #brand), else on the document.
        props: Object.fromEntries(['--ring-size', '--ring-thickness', '--brand-font-size',
          '--ring-color', '--ring-glow', '--dim-opacity'].map((p) => [p,
          ['ring', 'brand'].map((id) => document.getElementById(id).style.getPropertyValue(p)).find(Boolean) ??
            root.getPropertyValue(p)])),
        storage: Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])),
        dimSlider: document.getElementById('dim-slider').value,
        tempSlider: document.getElementById('temp-slider').value,
        helpHidden: document.getElementById('help').classList.contains('hidden'),
        bodyCursor: document.body.style.cursor,
      };
    }, STORAGE_KEYS);
  }
}

// The transforms that place the ring (diameter s, band t, centre x, y) and
// the elements around it.
export function placement(x, y, s, t) {
  const centred = (px, py) => `translate(${px}px, ${py}px) translate(-50%, -50%)`;
  return {
    ring: `translate(${x - s / 2}px, ${y - s / 2}px)`,
    brand: centred(x, y - s / 2 + t / 2),
    sliderLeft: centred(x - s / 2 + t / 2, y),
    sliderRight: centred(x + s / 2 - t / 2, y),
    bottomControls: centred(x, y + s / 2 - t / 2),
    help: centred(x, y + s / 2 - t - 60),
  };
}
