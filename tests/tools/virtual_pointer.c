/* virtual_pointer [COMMAND ARGS...]
 *
 * Drives the pointer of a wlroots compositor (sway) through the
 * zwlr_virtual_pointer_v1 protocol: absolute motion over the output layout
 * (sized after the first output, the one the tests use),
 * button presses and releases, and wheel steps. With a command on the
 * command line it runs that one and exits; without, it reads one command a
 * line from stdin, on one connection, so that a held button stays held
 * between lines (the compositor releases a virtual pointer's buttons when
 * its client goes). Commands, coordinates in output pixels:
 *   move X Y              absolute motion
 *   press [BUTTON]        BUTTON: left (default), right, middle
 *   release [BUTTON]
 *   click X Y [BUTTON]    move, press, release
 *   drag X1 Y1 X2 Y2 STEPS
 *                         move, press, STEPS moves 20 ms apart to X2 Y2, release
 *   wheel X Y N           move, then N wheel steps (N < 0: up, N > 0: down)
 *   sleep MS
 *   extent W H            from now on motion spans a layout of W x H (several
 *                         outputs side by side) instead of the first output
 * Output, one JSON line each: {"event":"ready","width":W,"height":H} once
 * connected; {"event":"ok","command":"..."} once the compositor has taken a
 * command's events (a round trip after them); {"event":"error",...} for a
 * command it could not run (and exit status 1 on the command line). */
#define _POSIX_C_SOURCE 200809L
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include "command_protocol.h"
#define TOOL_NAME "virtual_pointer"
#include "wl_tool.h"

static struct wl_seat *seat;
static struct zwlr_virtual_pointer_manager_v1 *manager;
static struct zwlr_virtual_pointer_v1 *pointer;

static void global_add(void *d, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
  (void)d;
  if (bind_first_output(r, name, iface, version)) return;
  if (strcmp(iface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
  } else if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static void move_to(long x, long y) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > out_width - 1) x = out_width - 1;
  if (y > out_height - 1) y = out_height - 1;
  zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)x, (uint32_t)y, (uint32_t)out_width,
                                          (uint32_t)out_height);
  zwlr_virtual_pointer_v1_frame(pointer);
}

static void button(uint32_t code, bool pressed) {
  zwlr_virtual_pointer_v1_button(pointer, now_ms(), code,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer);
}

static void wheel_step(int direction) {
  zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(pointer, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_int(15 * direction), direction);
  zwlr_virtual_pointer_v1_frame(pointer);
}

static const struct pointer_ops ops = {move_to, button, wheel_step, NULL, sync_display};

/* Runs one command (words in argv); returns an error message or NULL.
 * Beside the shared pointer commands: extent W H, the size of the box the
 * pointer moves in (the outputs side by side), by default the first
 * output's. */
static const char *run_command(int argc, char **argv) {
  if (strcmp(argv[0], "extent") == 0) {
    long w, h;
    if (argc != 3 || !parse_long(argv[1], &w) || !parse_long(argv[2], &h) || w < 1 || h < 1) return "usage: extent W H";
    out_width = (int32_t)w, out_height = (int32_t)h;
    return NULL;
  }
  return run_pointer_command(&ops, argc, argv);
}

int main(int argc, char **argv) {
  connect_display(global_add);
  if (!manager) die("the compositor offers no %s (not a wlroots compositor?)", zwlr_virtual_pointer_manager_v1_interface.name);
  require_output();
  /* Not tied to the output: absolute motion then spans the whole layout
   * (the one output here), and outlives an output that is unplugged. */
  pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  sync_display();
  print_ready();

  const int status = serve_commands(argc, argv, run_command);
  wl_display_disconnect(display);
  return status;
}
