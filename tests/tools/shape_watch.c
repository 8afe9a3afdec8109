/* shape_watch WINDOW               watch a window's shapes
 * shape_watch --query WINDOW       print its input shape once and exit
 * shape_watch --set-input empty|default WINDOW
 *                                  make every pointer event pass through the
 *                                  window, or none (for checking the harness)
 *
 * WINDOW is an X window id (decimal or 0x-hex). Watching prints a "ready"
 * line with the input shape at that moment, then one line per ShapeNotify:
 *   {"event":"ready","t_ns":..,"kind":"input","empty":false,"shaped":false,"rects":1}
 *   {"event":"shape","t_ns":..,"server_time":..,"kind":"input","empty":true,"shaped":true,
 *    "x":0,"y":0,"width":0,"height":0}
 * "kind" is "input", "bounding" or "clip"; "empty" means no point of the
 * window takes that kind (for input: every pointer event passes through);
 * "shaped" is false when the shape is the window's default, its whole area.
 * The "ready" and "query" lines also tell "bounding_shaped": whether the
 * window's visible (bounding) shape is other than its whole area.
 * Each line reports the shape as of that event, read from the event itself,
 * so a burst of changes is reported change by change. t_ns is
 * CLOCK_MONOTONIC when the event was read. The watch ends with
 *   {"event":"destroyed","t_ns":..}
 * when the window goes away. Exit status 2 on a bad argument or a missing
 * window or SHAPE extension. */
#define _POSIX_C_SOURCE 200809L
#include "xtool.h"

#include <X11/extensions/shape.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

const char *xtool_name = "shape_watch";

static const char *kind_name(int kind) {
  switch (kind) {
  case ShapeBounding: return "bounding";
  case ShapeClip: return "clip";
  case ShapeInput: return "input";
  default: return "unknown";
  }
}

/* Prints the current input shape; returns false when the window is gone. */
static bool print_input_shape(Display *dpy, Window w, const char *event, int max_listed) {
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
  int bounding_shaped = 0, clip_shaped = 0, xb, yb, xc, yc;
  unsigned wb, hb, wc, hc;
  Status ok = XShapeQueryExtents(dpy, w, &bounding_shaped, &xb, &yb, &wb, &hb, &clip_shaped, &xc, &yc, &wc, &hc);
  if (xtool_sync_errors(dpy) || !ok) {
    if (rects) XFree(rects);
    return false;
  }
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, w, &attrs);
  /* An unshaped window answers with one rectangle: its own area (plus border). */
  bool shaped = !(count == 1 && rects[0].x == -attrs.border_width && rects[0].y == -attrs.border_width &&
                  rects[0].width == attrs.width + 2 * attrs.border_width &&
                  rects[0].height == attrs.height + 2 * attrs.border_width);
  printf("{\"event\":\"%s\",\"t_ns\":%lld,\"kind\":\"input\",\"empty\":%s,\"shaped\":%s,\"rects\":%d", event,
         (long long)xtool_now_ns(), count == 0 ? "true" : "false", shaped ? "true" : "false", count);
  printf(",\"rect_list\":[");
  for (int i = 0; i < count && i < max_listed; i++)
    printf("%s[%d,%d,%u,%u]", i ? "," : "", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  printf("],\"bounding_shaped\":%s}\n", bounding_shaped ? "true" : "false");
  fflush(stdout);
  if (rects) XFree(rects);
  return true;
}

/* --query lists every rectangle; the watch's first line, 16 at most. */
static const int count_all = 1 << 30;

int main(int argc, char **argv) {
  bool query = argc == 3 && strcmp(argv[1], "--query") == 0;
  bool set = argc == 4 && strcmp(argv[1], "--set-input") == 0 &&
             (strcmp(argv[2], "empty") == 0 || strcmp(argv[2], "default") == 0);
  if (!query && !set && argc != 2) {
    fprintf(stderr, "usage: shape_watch [--query | --set-input empty|default] WINDOW\n");
    return 2;
  }
  Window w = xtool_parse_window(argv[argc - 1]);
  Display *dpy = xtool_open_display();
  xtool_trap_errors();
  int event_base, error_base, major = 0, minor = 0;
  if (!XShapeQueryExtension(dpy, &event_base, &error_base) || !XShapeQueryVersion(dpy, &major, &minor))
    xtool_die("the X server has no SHAPE extension");
  if (major < 1 || (major == 1 && minor < 1))
    xtool_die("SHAPE %d.%d has no input shapes (needs 1.1)", major, minor);

  if (set) {
    if (strcmp(argv[2], "empty") == 0)
      XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, NULL, 0, ShapeSet, Unsorted);
    else
      XShapeCombineMask(dpy, w, ShapeInput, 0, 0, None, ShapeSet);
    if (xtool_sync_errors(dpy)) xtool_die("cannot set the input shape of window 0x%lx", w);
    return 0;
  }
  if (query) {
    if (!print_input_shape(dpy, w, "query", count_all)) xtool_die("window 0x%lx does not exist", w);
    return 0;
  }

  XShapeSelectInput(dpy, w, ShapeNotifyMask);
  XSelectInput(dpy, w, StructureNotifyMask);
  if (!print_input_shape(dpy, w, "ready", 16)) xtool_die("window 0x%lx does not exist", w);

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == event_base + ShapeNotify) {
      XShapeEvent *se = (XShapeEvent *)&ev;
      if (se->window != w) continue;
      bool empty = se->shaped && (se->width == 0 || se->height == 0);
      printf("{\"event\":\"shape\",\"t_ns\":%lld,\"server_time\":%lu,\"kind\":\"%s\",\"empty\":%s,"
             "\"shaped\":%s,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d}\n",
             (long long)xtool_now_ns(), se->time, kind_name(se->kind), empty ? "true" : "false",
             se->shaped ? "true" : "false", se->x, se->y, se->width, se->height);
      fflush(stdout);
    } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == w) {
      printf("{\"event\":\"destroyed\",\"t_ns\":%lld}\n", (long long)xtool_now_ns());
      fflush(stdout);
      return 0;
    }
  }
}
