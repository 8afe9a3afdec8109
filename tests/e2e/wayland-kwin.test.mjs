// The application as a native Wayland client on KDE Plasma's compositor:
// headless KWin (5.27 on Debian 12, 6.3 on Debian 13), 1280 x 800, run by
// scripts/with-kwin.sh. KWin offers wlr-layer-shell, so the cases are
// those of every such compositor (layer-shell-suite.mjs); the pointer and
// the keys go through KWin's fake input protocol (tests/tools/fake_input),
// the screen is read through its ScreenShot2 interface
// (tests/tools/kwin_screenshot).
//
// KWin keeps the keyboard on the active window, and a layer surface that
// once took the keys stays active until another window is: the case where
// the pointer leaves the ring and the keys must reach the window beneath
// is the one that shows the `layer-keyboard-handoff` workaround is needed
// (on KWin 6.7 also that it works: a second surface of a moment, as it
// once was, left no window with the keys there).
import { waitUntil } from './lib.mjs';
import { layerShellSuite } from './layer-shell-suite.mjs';
import { fakeInput, kwinShot, missingCompositor, typeWithTool } from './wayland-lib.mjs';

// Waits until the window beneath has (or has not) the keyboard, by its last focus event.
const beneathHasKeyboard = (beneath, has, what) =>
  waitUntil(() => (beneath.events.filter((e) => e.event === 'focus').at(-1)?.in ?? false) === has, { what });

layerShellSuite({
  title: 'GlowHalo on KWin (wlr-layer-shell)',
  skip: missingCompositor('kwin'),
  pointerTool: fakeInput,
  type: ({ pointer, text, keys }) => typeWithTool(pointer, { text, keys }),
  shoot: kwinShot,
  // KWin gives the ring the keys a moment after the press (6.3 sometimes
  // only after a key typed at once has reached the window beneath), and
  // back to the window beneath a moment after the pointer left (the
  // hand-off): the window beneath says so with focus events.
  keyboardTaken: ({ beneath }) => beneathHasKeyboard(beneath, false, 'the ring to take the keys from the window beneath'),
  keyboardBack: ({ beneath }) => beneathHasKeyboard(beneath, true, 'the window beneath to have the keyboard again'),
});
