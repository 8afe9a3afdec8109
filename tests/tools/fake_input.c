/* fake_input [COMMAND ARGS...]
 *
 * Drives the pointer and keyboard of KWin (KDE Plasma's compositor)
 * through its org_kde_kwin_fake_input protocol, which KWin offers to any
 * client when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (as
 * scripts/with-kwin.sh starts it). Same commands and answers as
 * virtual_pointer (see there), on one connection, plus keys:
 *   move X Y              absolute motion, in logical pixels of the layout
 *   press [BUTTON] / release [BUTTON]     BUTTON: left (default), right, middle
 *   click X Y [BUTTON]    move, press, release
 *   drag X1 Y1 X2 Y2 STEPS
 *   wheel X Y N           move, then N wheel steps (N < 0: up, N > 0: down)
 *   key KEYSYM            press and release a key by its name (plus, Escape,
 *                         Left, a): the key that gives it in the default
 *                         keymap (us), with Shift held where it needs it
 *   sleep MS
 * Output: {"event":"ready","width":W,"height":H} once connected (the first
 * output's size), then one {"event":"ok"|"error",...} line a command, sent
 * after a round trip, once KWin has handled the command's requests. */
#define _POSIX_C_SOURCE 200809L
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client-protocol.h"

#include "command_protocol.h"
#define TOOL_NAME "fake_input"
#include "wl_tool.h"

static struct org_kde_kwin_fake_input *fake;
static uint32_t fake_version;
static struct xkb_keymap *keymap;

static void global_add(void *d, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
  (void)d;
  if (bind_first_output(r, name, iface, version)) return;
  if (strcmp(iface, org_kde_kwin_fake_input_interface.name) == 0) {
    fake_version = version < 4 ? version : 4;
    fake = wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, fake_version);
  }
}

static void move_to(long x, long y) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > out_width - 1) x = out_width - 1;
  if (y > out_height - 1) y = out_height - 1;
  org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int((int)x), wl_fixed_from_int((int)y));
}

static void button(uint32_t code, bool pressed) {
  org_kde_kwin_fake_input_button(fake, code, pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

/* The evdev code of the key that gives `sym` in the keymap, and whether
 * Shift must be held for it (the second level); false if no key does. */
static bool find_key(xkb_keysym_t sym, uint32_t *code, bool *shift) {
  for (int pass = 0; pass < 2; pass++) {  // the plain level first: "a" without Shift
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); kc++) {
      const xkb_keysym_t *syms;
      if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, (xkb_level_index_t)pass, &syms) == 1 && syms[0] == sym) {
        *code = kc - 8;  // xkb keycodes are evdev codes + 8
        *shift = pass == 1;
        return true;
      }
    }
  }
  return false;
}

static void key(uint32_t code, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(fake, code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

static void wheel_step(int direction) {
  /* One notch of a wheel: 15 units, as libinput reports it. */
  org_kde_kwin_fake_input_axis(fake, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(15 * direction));
}

static const char *type_key(const char *name) {
  if (fake_version < 4) return "this KWin's fake input takes no keys (version 4 does)";
  xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  uint32_t code;
  bool shift;
  if (sym == XKB_KEY_NoSymbol || !find_key(sym, &code, &shift)) return "no key gives that keysym in the us keymap";
  if (shift) key(KEY_LEFTSHIFT, true);
  key(code, true);
  sync_display();
  sleep_ms(20);
  key(code, false);
  if (shift) key(KEY_LEFTSHIFT, false);
  return NULL;
}

static const struct pointer_ops ops = {move_to, button, wheel_step, type_key, sync_display};

static const char *run_command(int argc, char **argv) { return run_pointer_command(&ops, argc, argv); }

int main(int argc, char **argv) {
  struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const struct xkb_rule_names us = {.rules = "evdev", .model = "pc105", .layout = "us"};
  keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  if (!keymap) die("cannot compile the us keymap (xkb-data missing?)%s", "");

  connect_display(global_add);
  if (!fake) {
    die("the compositor offers no %s (not KWin, or KWin without KWIN_WAYLAND_NO_PERMISSION_CHECKS=1?)",
        org_kde_kwin_fake_input_interface.name);
  }
  if (fake_version < 3) die("KWin's fake input is too old for absolute motion%s", "");
  require_output();
  /* KWin takes no input from the client until it has said who it is. */
  org_kde_kwin_fake_input_authenticate(fake, "GlowHalo tests", "end-to-end tests drive the pointer and keyboard");
  sync_display();
  print_ready();

  const int status = serve_commands(argc, argv, run_command);
  wl_display_disconnect(display);
  return status;
}
