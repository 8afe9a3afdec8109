// Stand-in for the shell's script interface, injected into index.html as the
// first script of the head so it is in place before the page's module runs.
// It records every call and lets the test steer the answers:
//   window.__double.calls        [{ op, args }] in call order
//   window.__double.cursor       [x, y] that get_cursor_position answers
//   window.__double.reply        when set (not undefined), answered instead of cursor
//   window.__double.reject[op]   when truthy, that operation rejects
//   window.__double.hold[op]     when truthy, that operation stays pending until
//                                release(op) is called
//   window.__double.waitTicks(n) resolves once n more polls have been answered
//   window.__double.storageWrites [[key, value]] of every localStorage.setItem
//   window.__double.storageFull  when true, every localStorage.setItem is
//                                undone 50 ms later, as WebKit does where
//                                its storage cannot be written
// The initial settings come from the query parameter "double" (JSON), so a
// rejection can be in force before the page's start sequence runs. Beyond
// cursor, reply, reject and hold:
//   inputRegion  when true, the window handle offers setInputRegion (as the
//                shell does where it can shape the window's input); recorded
//                as { op: 'setInputRegion', args: [region] }
//   screen       [width, height] that window.screen reports; by default the
//                viewport's own size, as for the shell's window stretched
//                over the screen
//   monitors     { monitors: [{ name, x, y, width, height, scale, primary }],
//                current }: the window handle offers monitors() (answering
//                window.__double.monitors) and setMonitor(name), which makes
//                `name` current and rejects a name not in the list, as the
//                shell does
(() => {
  'use strict';
  const config = (() => {
    const text = new URLSearchParams(location.search).get('double');
    return text ? JSON.parse(text) : {};
  })();

  const double = {
    calls: [],
    cursor: config.cursor || [-10000, -10000],
    reply: config.reply,
    reject: Object.assign({}, config.reject),
    hold: Object.assign({}, config.hold),
    monitors: config.monitors ? JSON.parse(JSON.stringify(config.monitors)) : null,
    held: [],
    invokeCount: 0,
    waiters: [],
    waitTicks(n) {
      return new Promise((resolve) => {
        double.waiters.push({ at: double.invokeCount + n + 1, resolve });
      });
    },
    release(op) {
      const ready = double.held.filter((h) => h.op === op);
      double.held = double.held.filter((h) => h.op !== op);
      for (const h of ready) h.settle();
    },
    windowCalls() {
      return double.calls.filter((c) => c.op !== 'invoke');
    },
  };

  function record(op, args) {
    double.calls.push({ op, args });
  }

  // The screen the page stretches its window over.
  for (const [i, name] of [[0, 'width'], [1, 'height']]) {
    Object.defineProperty(window.screen, name, {
      configurable: true,
      get: () => (config.screen ? config.screen[i] : name === 'width' ? innerWidth : innerHeight),
    });
  }

  double.storageWrites = [];
  double.storageFull = false;
  const setItem = Storage.prototype.setItem;
  const removeItem = Storage.prototype.removeItem;
  Storage.prototype.setItem = function (key, value) {
    if (this !== window.localStorage) return setItem.call(this, key, value);
    double.storageWrites.push([String(key), String(value)]);
    const before = this.getItem(key);
    setItem.call(this, key, value);
    if (double.storageFull) {
      setTimeout(() => (before === null ? removeItem.call(this, key) : setItem.call(this, key, before)), 50);
    }
  };

  function answer(op, value) {
    const settle = (resolve, reject) => {
      if (double.reject[op]) reject(new Error(`${op} refused by the test double`));
      else resolve(value);
    };
    if (double.hold[op]) {
      return new Promise((resolve, reject) => {
        double.held.push({ op, settle: () => settle(resolve, reject) });
      });
    }
    return new Promise(settle);
  }

  const handle = {
    label: 'main',
    setSize: (width, height) => {
      record('setSize', [width, height]);
      return answer('setSize', null);
    },
    setPosition: (x, y) => {
      record('setPosition', [x, y]);
      return answer('setPosition', null);
    },
    setIgnorePointerEvents: (ignore) => {
      record('setIgnorePointerEvents', [ignore]);
      return answer('setIgnorePointerEvents', null);
    },
  };
  if (config.inputRegion) {
    handle.setInputRegion = (region) => {
      // A copy, as the shell receives it: later changes to the object the
      // page passed do not alter the record.
      record('setInputRegion', [JSON.parse(JSON.stringify(region))]);
      return answer('setInputRegion', null);
    };
  }
  if (config.monitors) {
    handle.monitors = () => {
      record('monitors', []);
      return answer('monitors', JSON.parse(JSON.stringify(double.monitors)));
    };
    handle.setMonitor = (name) => {
      record('setMonitor', [name]);
      if (!double.monitors.monitors.some((m) => m.name === name)) {
        return Promise.reject(new Error(`window.setMonitor refused: no monitor named '${name}' is attached`));
      }
      return answer('setMonitor', null).then((value) => {
        double.monitors.current = name;
        return value;
      });
    };
  }
  Object.freeze(handle);

  window.glowhalo = Object.freeze({
    currentWindow: () => {
      record('currentWindow', []);
      return handle;
    },
    invoke: (command, args) => {
      record('invoke', args === undefined ? [command] : [command, args]);
      double.invokeCount += 1;
      // A tick that starts means every earlier tick has been answered and
      // judged: their continuations ran as microtasks before this timer task.
      double.waiters = double.waiters.filter((w) => {
        if (double.invokeCount < w.at) return true;
        w.resolve(double.invokeCount);
        return false;
      });
      if (command !== 'get_cursor_position') {
        return Promise.reject(new Error(`unknown command ${command}`));
      }
      const value = double.reply !== undefined ? double.reply : double.cursor.slice();
      return answer('invoke', value);
    },
    exitProcess: (code) => {
      record('exitProcess', [code]);
      return answer('exitProcess', null);
    },
  });

  window.__double = double;
})();
