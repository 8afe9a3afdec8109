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

static struct wl_seat *seat;
static struct wl_output *output;
static struct zwlr_virtual_pointer_manager_v1 *manager;
static int32_t out_width, out_height;

static void die(const char *fmt, const char *arg) {
  fprintf(stderr, "virtual_pointer: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\n");
  exit(1);
}

static void output_geometry(void *d, struct wl_output *o, int32_t x, int32_t y, int32_t pw, int32_t ph,
                            int32_t subpixel, const char *make, const char *model, int32_t transform) {
  (void)d, (void)o, (void)x, (void)y, (void)pw, (void)ph, (void)subpixel, (void)make, (void)model,
      (void)transform;
}
static void output_mode(void *d, struct wl_output *o, uint32_t flags, int32_t w, int32_t h, int32_t refresh) {
  (void)d, (void)o, (void)refresh;
  if (flags & WL_OUTPUT_MODE_CURRENT) out_width = w, out_height = h;
}
static void output_done(void *d, struct wl_output *o) { (void)d, (void)o; }
static void output_scale(void *d, struct wl_output *o, int32_t f) { (void)d, (void)o, (void)f; }
static const struct wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                                          output_scale, NULL, NULL};

static void global_add(void *d, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
  (void)d;
  if (strcmp(iface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
  } else if (strcmp(iface, wl_output_interface.name) == 0 && !output) {
    output = wl_registry_bind(r, name, &wl_output_interface, version < 2 ? version : 2);
    wl_output_add_listener(output, &output_listener, NULL);
  } else if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    (void)version;
    manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}
static void global_remove(void *d, struct wl_registry *r, uint32_t name) { (void)d, (void)r, (void)name; }
static const struct wl_registry_listener registry_listener = {global_add, global_remove};

static struct wl_display *display;
static struct zwlr_virtual_pointer_v1 *pointer;

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static void sync_display(void) {
  if (wl_display_roundtrip(display) < 0) die("lost the connection to the compositor%s", "");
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

static bool parse_button(const char *text, uint32_t *code) {
  if (!text || strcmp(text, "left") == 0) *code = BTN_LEFT;
  else if (strcmp(text, "right") == 0) *code = BTN_RIGHT;
  else if (strcmp(text, "middle") == 0) *code = BTN_MIDDLE;
  else return false;
  return true;
}

/* Runs one command (words in argv); returns an error message or NULL. */
static const char *run_command(int argc, char **argv) {
  long v[5];
  uint32_t code;
  const char *cmd = argv[0];
  if (strcmp(cmd, "move") == 0) {
    if (argc != 3 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1])) return "usage: move X Y";
    move_to(v[0], v[1]);
  } else if (strcmp(cmd, "press") == 0 || strcmp(cmd, "release") == 0) {
    if (argc > 2 || !parse_button(argc == 2 ? argv[1] : NULL, &code)) return "usage: press|release [left|right|middle]";
    button(code, cmd[0] == 'p');
  } else if (strcmp(cmd, "click") == 0) {
    if ((argc != 3 && argc != 4) || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) ||
        !parse_button(argc == 4 ? argv[3] : NULL, &code))
      return "usage: click X Y [left|right|middle]";
    move_to(v[0], v[1]);
    sync_display();
    button(code, true);
    sync_display();
    button(code, false);
  } else if (strcmp(cmd, "drag") == 0) {
    bool ok = argc == 6;
    for (int i = 0; ok && i < 5; i++) ok = parse_long(argv[i + 1], &v[i]);
    if (!ok || v[4] < 1) return "usage: drag X1 Y1 X2 Y2 STEPS (STEPS >= 1)";
    move_to(v[0], v[1]);
    sync_display();
    button(BTN_LEFT, true);
    sync_display();
    for (long i = 1; i <= v[4]; i++) {
      sleep_ms(20);
      move_to(v[0] + (v[2] - v[0]) * i / v[4], v[1] + (v[3] - v[1]) * i / v[4]);
      sync_display();
    }
    sleep_ms(20);
    button(BTN_LEFT, false);
  } else if (strcmp(cmd, "wheel") == 0) {
    if (argc != 4 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) || !parse_long(argv[3], &v[2]))
      return "usage: wheel X Y N";
    move_to(v[0], v[1]);
    sync_display();
    for (long i = 0; i < labs(v[2]); i++) {
      wheel_step(v[2] < 0 ? -1 : 1);
      sync_display();
      sleep_ms(20);
    }
  } else if (strcmp(cmd, "extent") == 0) {
    if (argc != 3 || !parse_long(argv[1], &v[0]) || !parse_long(argv[2], &v[1]) || v[0] < 1 || v[1] < 1)
      return "usage: extent W H";
    out_width = (int32_t)v[0], out_height = (int32_t)v[1];
  } else if (strcmp(cmd, "sleep") == 0) {
    if (argc != 2 || !parse_long(argv[1], &v[0]) || v[0] < 0) return "usage: sleep MS";
    sleep_ms(v[0]);
  } else {
    return "unknown command (move, press, release, click, drag, wheel, sleep, extent)";
  }
  sync_display();
  return NULL;
}

int main(int argc, char **argv) {
  display = wl_display_connect(NULL);
  if (!display) {
    const char *name = getenv("WAYLAND_DISPLAY");
    die("cannot connect to the Wayland display '%s'", name ? name : "(WAYLAND_DISPLAY not set)");
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  sync_display();
  sync_display();  // the output's mode events
  if (!manager) die("the compositor offers no %s (not a wlroots compositor?)", zwlr_virtual_pointer_manager_v1_interface.name);
  if (!output || out_width <= 0 || out_height <= 0) die("the compositor has no output with a current mode%s", "");
  /* Not tied to the output: absolute motion then spans the whole layout
   * (the one output here), and outlives an output that is unplugged. */
  pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  sync_display();
  printf("{\"event\":\"ready\",\"width\":%d,\"height\":%d}\n", out_width, out_height);
  fflush(stdout);

  if (argc > 1) {
    char joined[256] = "";
    for (int i = 1; i < argc; i++) {
      if (i > 1) strncat(joined, " ", sizeof joined - strlen(joined) - 1);
      strncat(joined, argv[i], sizeof joined - strlen(joined) - 1);
    }
    const char *error = run_command(argc - 1, argv + 1);
    report(error ? "error" : "ok", joined, error);
    wl_display_disconnect(display);
    return error ? 1 : 0;
  }

  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    char copy[512];
    memcpy(copy, line, sizeof copy);
    char *words[16];
    int n = 0;
    for (char *w = strtok(copy, " \t"); w && n < 16; w = strtok(NULL, " \t")) words[n++] = w;
    if (n == 0) continue;
    const char *error = run_command(n, words);
    report(error ? "error" : "ok", line, error);
  }
  wl_display_disconnect(display);
  return 0;
}
