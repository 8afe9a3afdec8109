/* click_recorder [--color RRGGBB] [--panel] TITLE WxH+X+Y
 *
 * Maps an ordinary, undecorated window with the given title at the given
 * place on the screen, filled with one colour, and reports every pointer
 * press and release it receives, one JSON line each:
 *   {"event":"ready","window":"0x..","x":..,"y":..,"width":..,"height":..}
 *   {"event":"press","button":1,"x":..,"y":..,"x_root":..,"y_root":..,"t_ns":..}
 *   {"event":"release",...}
 *   {"event":"configure","x":..,"y":..,"width":..,"height":..}
 * "ready" comes once the window is mapped. It runs until killed or until its
 * display goes away. It is the application "beneath" the overlay that tells
 * whether a click passed through.
 *
 * --panel makes it a panel instead: a dock window that reserves its height
 * (a strut) along the top or bottom edge of the screen it touches, so that
 * window managers keep other windows out of that band. */
#define _POSIX_C_SOURCE 200809L
#include "xtool.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

const char *xtool_name = "click_recorder";

static void usage(void) {
  fprintf(stderr, "usage: click_recorder [--color RRGGBB] [--panel] TITLE WxH+X+Y\n");
  exit(2);
}

static void root_position(Display *dpy, Window w, int *x, int *y) {
  Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, x, y, &child)) *x = *y = 0;
}

static void print_ready(Display *dpy, Window w, unsigned width, unsigned height) {
  int x, y;
  root_position(dpy, w, &x, &y);
  printf("{\"event\":\"ready\",\"window\":\"0x%lx\",\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u}\n", w,
         x, y, width, height);
  fflush(stdout);
}

int main(int argc, char **argv) {
  unsigned long rgb = 0x2a6fdb;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "--color") == 0) {
    char *end = NULL;
    rgb = strtoul(argv[arg + 1], &end, 16);
    if (!end || *end || strlen(argv[arg + 1]) != 6) xtool_die("--color wants RRGGBB hex, got '%s'", argv[arg + 1]);
    arg += 2;
  }
  bool panel = false;
  if (arg < argc && strcmp(argv[arg], "--panel") == 0) {
    panel = true;
    arg += 1;
  }
  if (argc - arg != 2) usage();
  const char *title = argv[arg];
  int gx = 0, gy = 0;
  unsigned gw = 0, gh = 0;
  int mask = XParseGeometry(argv[arg + 1], &gx, &gy, &gw, &gh);
  if ((mask & (WidthValue | HeightValue | XValue | YValue)) != (WidthValue | HeightValue | XValue | YValue) ||
      (mask & (XNegative | YNegative)) || gw == 0 || gh == 0)
    xtool_die("geometry must look like WxH+X+Y, got '%s'", argv[arg + 1]);

  Display *dpy = xtool_open_display();
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);

  XColor colour = {.red = (unsigned short)(((rgb >> 16) & 0xff) * 257),
                   .green = (unsigned short)(((rgb >> 8) & 0xff) * 257),
                   .blue = (unsigned short)((rgb & 0xff) * 257),
                   .flags = DoRed | DoGreen | DoBlue};
  if (!XAllocColor(dpy, DefaultColormap(dpy, screen), &colour))
    xtool_die("cannot allocate colour %06lx in the default colormap", rgb);

  XSetWindowAttributes attrs = {.background_pixel = colour.pixel,
                                .event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask};
  Window w = XCreateWindow(dpy, root, gx, gy, gw, gh, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &attrs);

  XSizeHints *hints = XAllocSizeHints();
  hints->flags = USPosition | USSize | PPosition | PSize;
  hints->x = gx;
  hints->y = gy;
  hints->width = (int)gw;
  hints->height = (int)gh;
  XClassHint klass = {.res_name = "click_recorder", .res_class = "GlowHaloTest"};
  XTextProperty name_prop;
  char *title_list[1] = {(char *)title};
  if (!XStringListToTextProperty(title_list, 1, &name_prop)) xtool_die("cannot encode title '%s'", title);
  XSetWMProperties(dpy, w, &name_prop, &name_prop, NULL, 0, hints, NULL, &klass);
  XFree(name_prop.value);
  XFree(hints);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, (const unsigned char *)title, (int)strlen(title));
  /* No frame: the window's content lies exactly where it was asked to. */
  long motif[5] = {2 /* MWM_HINTS_DECORATIONS */, 0, 0, 0, 0};
  Atom motif_atom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(dpy, w, motif_atom, motif_atom, 32, PropModeReplace, (unsigned char *)motif, 5);

  if (panel) {
    /* _NET_WM_STRUT_PARTIAL: left, right, top, bottom, then the start and
     * end of each along its edge. */
    long strut[12] = {0};
    bool top = gy == 0;
    strut[top ? 2 : 3] = (long)gh;
    strut[top ? 8 : 10] = gx;
    strut[top ? 9 : 11] = gx + (long)gw - 1;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)strut, 12);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)strut, 4);
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    (unsigned char *)&dock, 1);
  }

  XMapWindow(dpy, w);
  bool ready = false;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
    case MapNotify:
      if (!ready) {
        ready = true;
        print_ready(dpy, w, gw, gh);
      }
      break;
    case ConfigureNotify: {
      int x, y;
      root_position(dpy, w, &x, &y);
      printf("{\"event\":\"configure\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d}\n", x, y,
             ev.xconfigure.width, ev.xconfigure.height);
      fflush(stdout);
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      printf("{\"event\":\"%s\",\"button\":%u,\"x\":%d,\"y\":%d,\"x_root\":%d,\"y_root\":%d,\"t_ns\":%lld}\n",
             ev.type == ButtonPress ? "press" : "release", ev.xbutton.button, ev.xbutton.x, ev.xbutton.y,
             ev.xbutton.x_root, ev.xbutton.y_root, (long long)xtool_now_ns());
      fflush(stdout);
      break;
    case DestroyNotify:
      return 0;
    default:
      break;
    }
  }
}
