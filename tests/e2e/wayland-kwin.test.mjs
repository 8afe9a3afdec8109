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
// is the one that shows the `layer-keyboard-handoff` workaround is needed.
import { waitUntil } from './lib.mjs';
import { layerShellSuite } from './layer-shell-suite.mjs';
import { fakeInput, kwinShot, missingCompositor, typeWithTool } from './wayland-lib.mjs';

layerShellSuite({
  title: 'GlowHalo on KWin (wlr-layer-shell)',
  skip: missingCompositor('kwin'),
  pointerTool: fakeInput,
  type: ({ pointer, text, keys }) => typeWithTool(pointer, { text, keys }),
  shoot: kwinShot,
  // The keyboard comes back to the window beneath a moment after the
  // pointer left (the hand-off): it says so with a focus event.
  keyboardBack: ({ beneath }) =>
    waitUntil(() => beneath.events.filter((e) => e.event === 'focus').at(-1)?.in === true, {
      what: 'the window beneath to have the keyboard again',
    }),
});
