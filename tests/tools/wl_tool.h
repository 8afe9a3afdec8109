/* What the Wayland input tools (virtual_pointer, fake_input) share as
 * clients: the connection, the first output and its size, a round trip,
 * and leaving with a message. Define TOOL_NAME (the tool's name, for its
 * messages) before including this. Each tool is one file, so the state
 * lives here, once a tool. */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#ifndef TOOL_NAME
#error "define TOOL_NAME before including wl_tool.h"
#endif

static struct wl_display *display;
static struct wl_output *output;    /* the first output announced */
static int32_t out_width, out_height;  /* its current mode, in pixels */

/* Prints "TOOL_NAME: " and fmt (with arg for its %s) to stderr; exits 1. */
static inline void die(const char *fmt, const char *arg) {
  fprintf(stderr, TOOL_NAME ": ");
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

/* For a registry's global event: binds `iface` if it is the first output
 * announced, and follows its mode. Returns whether `iface` is an output. */
static inline bool bind_first_output(struct wl_registry *r, uint32_t name, const char *iface, uint32_t version) {
  if (strcmp(iface, wl_output_interface.name) != 0) return false;
  if (!output) {
    output = wl_registry_bind(r, name, &wl_output_interface, version < 2 ? version : 2);
    wl_output_add_listener(output, &output_listener, NULL);
  }
  return true;
}

static void global_remove(void *d, struct wl_registry *r, uint32_t name) { (void)d, (void)r, (void)name; }

/* A round trip: the compositor has handled all that was sent. */
static void sync_display(void) {
  if (wl_display_roundtrip(display) < 0) die("lost the connection to the compositor%s", "");
}

/* Connects to $WAYLAND_DISPLAY and takes the globals with `global_add`
 * (which binds the output with bind_first_output), then the output's mode.
 * Leaves with a message where there is no connection. */
static inline void connect_display(void (*global_add)(void *, struct wl_registry *, uint32_t, const char *, uint32_t)) {
  static struct wl_registry_listener listener;
  listener = (struct wl_registry_listener){global_add, global_remove};
  display = wl_display_connect(NULL);
  if (!display) {
    const char *name = getenv("WAYLAND_DISPLAY");
    die("cannot connect to the Wayland display '%s'", name ? name : "(WAYLAND_DISPLAY not set)");
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  sync_display();
  sync_display();  // the output's mode events
}

/* Leaves with a message unless an output with a current mode was found. */
static inline void require_output(void) {
  if (!output || out_width <= 0 || out_height <= 0) die("the compositor has no output with a current mode%s", "");
}

/* Says the tool is ready: {"event":"ready","width":W,"height":H}, the size
 * of the first output. */
static inline void print_ready(void) {
  printf("{\"event\":\"ready\",\"width\":%d,\"height\":%d}\n", out_width, out_height);
  fflush(stdout);
}
