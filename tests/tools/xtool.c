/* Gives the X11 tools their common ground: fatal exits, errors that are counted instead of ending
   the process, and text for JSON lines. A tool opens the display, installs the counting handler,
   and syncs after requests that may hit a vanished window, since X reports errors later than the
   request that caused them. Each tool must define the name that its fatal messages start with. */
#define _POSIX_C_SOURCE 200809L
#include "xtool.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern const char *xtool_name; /* defined by each tool */

int64_t xtool_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void xtool_die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "%s: ", xtool_name);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

Display *xtool_open_display(void) {
  const char *name = getenv("DISPLAY");
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) xtool_die("cannot open X display '%s'", name ? name : "(DISPLAY unset)");
  return dpy;
}

Window xtool_parse_window(const char *text) {
  char *end = NULL;
  errno = 0;
  unsigned long id = strtoul(text, &end, 0);
  /* Zero is refused, which also covers empty text, where strtoul converts nothing; trailing
     characters as in 12ab leave *end non-zero. */
  if (errno || !end || *end || id == 0) xtool_die("'%s' is not a window id (decimal or 0x-hex)", text);
  return (Window)id;
}

static int error_count;

static int count_error(Display *dpy, XErrorEvent *ev) {
  (void)dpy;
  (void)ev;
  error_count++;
  return 0;
}

void xtool_trap_errors(void) { XSetErrorHandler(count_error); }

int xtool_sync_errors(Display *dpy) {
  XSync(dpy, False);
  int n = error_count;
  error_count = 0;
  return n;
}

char *xtool_window_title(Display *dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = NULL;
  /* The length 1024 counts 32-bit units, so at most 4096 bytes of the title are read. */
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == utf8 && format == 8) {
    /* Copied so that the caller can use free(); Xlib's own buffer needs XFree(). */
    char *title = strndup((const char *)data, count);
    XFree(data);
    return title;
  }
  if (data) XFree(data);
  char *legacy = NULL;
  if (XFetchName(dpy, w, &legacy) && legacy) {
    char *title = strdup(legacy);
    XFree(legacy);
    return title;
  }
  return NULL;
}

void xtool_json_string(FILE *out, const char *text) {
  fputc('"', out);
  /* Unsigned, or UTF-8 bytes from 0x80 up could compare as negative and be escaped as control
     characters. */
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (*p == '"' || *p == '\\') fprintf(out, "\\%c", *p);
    else if (*p < 0x20) fprintf(out, "\\u%04x", *p);
    else fputc(*p, out);
  }
  fputc('"', out);
}
