/* window_watch TITLE
 *
 * Watches the top-level windows created after it starts and reports, for each
 * one whose title is TITLE exactly, its history from its creation on: where
 * it was created, every move and resize, map and unmap, reparenting and its
 * end. One JSON line each:
 *   {"event":"ready"}
 *   {"event":"found","window":"0x..","title":"..","t_ns":..}
 *   {"event":"create","window":"0x..","x":..,"y":..,"width":..,"height":..,"t_ns":..}
 *   {"event":"configure",...}  {"event":"map",...}  {"event":"unmap",...}
 *   {"event":"reparent","window":"0x..","parent":"0x..",...}  {"event":"destroy",...}
 * Geometry is in root coordinates while the window is a child of the root;
 * for a reparented window it is relative to its new parent and "parent" says
 * which. Events before the title was known are printed, in order and with
 * the time they were seen, right after "found". "map" and "unmap" carry the
 * geometry the window had at that moment, taken from the event stream, so
 * the first map shows the size the window first appeared with even if it is
 * resized right after. Runs until killed. */
#define _POSIX_C_SOURCE 200809L
#include "xtool.h"

#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

const char *xtool_name = "window_watch";

typedef struct {
  Window id;
  Window parent;
  int x, y, width, height;
  bool matched;
  char **backlog;
  size_t backlog_len;
} Tracked;

static Tracked *tracked;
static size_t tracked_len, tracked_cap;
static Window root;

static Tracked *find(Window w) {
  for (size_t i = 0; i < tracked_len; i++)
    if (tracked[i].id == w) return &tracked[i];
  return NULL;
}

static Tracked *add(Window w, Window parent) {
  if (tracked_len == tracked_cap) {
    tracked_cap = tracked_cap ? tracked_cap * 2 : 64;
    tracked = realloc(tracked, tracked_cap * sizeof *tracked);
    if (!tracked) xtool_die("out of memory tracking %zu windows", tracked_len);
  }
  Tracked *t = &tracked[tracked_len++];
  memset(t, 0, sizeof *t);
  t->id = w;
  t->parent = parent;
  return t;
}

/* Prints a line for t now if its title matched, else keeps it for later. */
static void emit(Tracked *t, const char *event) {
  char *line = NULL;
  size_t size = 0;
  FILE *out = open_memstream(&line, &size);
  fprintf(out, "{\"event\":\"%s\",\"window\":\"0x%lx\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d", event, t->id,
          t->x, t->y, t->width, t->height);
  if (t->parent != root) fprintf(out, ",\"parent\":\"0x%lx\"", t->parent);
  fprintf(out, ",\"t_ns\":%lld}\n", (long long)xtool_now_ns());
  fclose(out);
  if (t->matched) {
    fputs(line, stdout);
    fflush(stdout);
    free(line);
    return;
  }
  if (t->backlog_len < 256) {
    t->backlog = realloc(t->backlog, (t->backlog_len + 1) * sizeof *t->backlog);
    if (!t->backlog) xtool_die("out of memory");
    t->backlog[t->backlog_len++] = line;
  } else {
    free(line);
  }
}

static void check_title(Display *dpy, Tracked *t, const char *wanted) {
  if (t->matched) return;
  char *title = xtool_window_title(dpy, t->id);
  xtool_sync_errors(dpy);
  if (title && strcmp(title, wanted) == 0) {
    t->matched = true;
    printf("{\"event\":\"found\",\"window\":\"0x%lx\",\"title\":", t->id);
    xtool_json_string(stdout, title);
    printf(",\"t_ns\":%lld}\n", (long long)xtool_now_ns());
    for (size_t i = 0; i < t->backlog_len; i++) {
      fputs(t->backlog[i], stdout);
      free(t->backlog[i]);
    }
    free(t->backlog);
    t->backlog = NULL;
    t->backlog_len = 0;
    fflush(stdout);
  }
  free(title);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: window_watch TITLE\n");
    return 2;
  }
  const char *wanted = argv[1];
  Display *dpy = xtool_open_display();
  xtool_trap_errors();
  root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("{\"event\":\"ready\"}\n");
  fflush(stdout);

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    Tracked *t = NULL;
    switch (ev.type) {
    case CreateNotify:
      if (ev.xcreatewindow.parent != root || find(ev.xcreatewindow.window)) break;
      t = add(ev.xcreatewindow.window, root);
      t->x = ev.xcreatewindow.x;
      t->y = ev.xcreatewindow.y;
      t->width = ev.xcreatewindow.width;
      t->height = ev.xcreatewindow.height;
      emit(t, "create");
      /* Selected after creation: a title set before this point is read
         right below, later ones arrive as PropertyNotify. */
      XSelectInput(dpy, t->id, PropertyChangeMask);
      xtool_sync_errors(dpy);
      check_title(dpy, t, wanted);
      break;
    case PropertyNotify:
      if ((t = find(ev.xproperty.window))) check_title(dpy, t, wanted);
      break;
    case ConfigureNotify:
      /* Delivered through the root for its children and through the window
         itself once it has left the root; synthetic ones (sent by the window
         manager in root coordinates) are skipped, the real ones suffice. */
      if (ev.xconfigure.send_event || !(t = find(ev.xconfigure.window))) break;
      if ((ev.xconfigure.event == root) != (t->parent == root)) break;
      t->x = ev.xconfigure.x;
      t->y = ev.xconfigure.y;
      t->width = ev.xconfigure.width;
      t->height = ev.xconfigure.height;
      emit(t, "configure");
      break;
    case MapNotify:
      if (!(t = find(ev.xmap.window)) || (ev.xmap.event == root) != (t->parent == root)) break;
      emit(t, "map");
      break;
    case UnmapNotify:
      if (!(t = find(ev.xunmap.window)) || (ev.xunmap.event == root) != (t->parent == root)) break;
      emit(t, "unmap");
      break;
    case ReparentNotify:
      if (!(t = find(ev.xreparent.window)) || ev.xreparent.event == ev.xreparent.parent) break;
      if (ev.xreparent.event != (t->parent == root ? root : t->id)) break;
      t->parent = ev.xreparent.parent;
      t->x = ev.xreparent.x;
      t->y = ev.xreparent.y;
      emit(t, "reparent");
      /* Off the root its structure events come through the window itself. */
      XSelectInput(dpy, t->id, PropertyChangeMask | (t->parent == root ? 0 : StructureNotifyMask));
      xtool_sync_errors(dpy);
      break;
    case DestroyNotify:
      if (!(t = find(ev.xdestroywindow.window))) break;
      if ((ev.xdestroywindow.event == root) != (t->parent == root)) break;
      emit(t, "destroy");
      /* Forget it; ids may be reused. */
      for (size_t i = 0; i < t->backlog_len; i++) free(t->backlog[i]);
      free(t->backlog);
      *t = tracked[--tracked_len];
      break;
    default:
      break;
    }
  }
}
