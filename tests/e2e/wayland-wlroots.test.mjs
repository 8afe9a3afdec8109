// The application as a native Wayland client on the wlroots compositors
// besides sway: labwc (nested in a headless sway) and wayfire (headless),
// 1280 x 800, run by scripts/with-wlroots.sh labwc|wayfire; the file runs
// the suite of the one it is inside. The cases are those every compositor
// with wlr-layer-shell runs (layer-shell-suite.mjs), driven as on sway:
// the pointer through the virtual pointer protocol, the keys through wtype
// (the virtual keyboard protocol), the screen read with grim
// (wlr-screencopy). sway's own cases, about its outputs, are in
// wayland-sway.test.mjs.
import { layerShellSuite } from './layer-shell-suite.mjs';
import { grimShot, missingCompositor, typeOnSway, virtualPointer } from './wayland-lib.mjs';

const NAMES = { labwc: 'labwc', wayfire: 'Wayfire' };
const inside = Object.keys(NAMES).find((name) => process.env.GLOWHALO_COMPOSITOR === name);

layerShellSuite({
  title: `GlowHalo on ${NAMES[inside] ?? 'labwc or Wayfire'} (wlr-layer-shell)`,
  skip: inside ? missingCompositor(inside) : 'not inside headless labwc or wayfire: run under scripts/with-wlroots.sh labwc|wayfire',
  pointerTool: virtualPointer,
  type: ({ text, keys }) => typeOnSway({ text, keys }),
  shoot: grimShot,
});
