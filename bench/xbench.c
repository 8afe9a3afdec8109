/* xbench: the X11 side of the benchmarks, timed on CLOCK_MONOTONIC.
 *
 * xbench startup TIMEOUT_MS BRIGHT DARK -- COMMAND ARGS...
 *   Starts COMMAND and waits for the first frame on the screen in which
 *   every point of BRIGHT is lit (each channel >= 200) and every point of
 *   DARK is unlit (each channel < 60). BRIGHT and DARK are lists of points
 *   "x,y;x,y;...", in root coordinates. The screen must show BRIGHT unlit
 *   before the start. Prints
 *     {"ready_ms":..,"pid":..,"polls":..}   or   {"error":"..."}
 *   then ends COMMAND (SIGTERM, SIGKILL after 3 s) and reaps it.
 *
 * xbench passthrough WINDOW OFF_X,OFF_Y ON_X,ON_Y TRIALS
 *   Moves the pointer (XTest, as xdotool does) off and on a point of the
 *   window that takes the pointer, and times each move onto it until the
 *   window's input shape lets events in (ShapeNotify). Before each trial the
 *   pointer rests off the point until the input shape is empty again, then
 *   for a random 20-52 ms so that trials fall on every phase of a poll.
 *   Prints one line {"trials":[ms,...],"timeouts":n}.
 *
 * xbench circle CX CY R_MIN R_MAX SECONDS
 *   Moves the pointer round (CX, CY) at 60 steps a second for SECONDS, one
 *   turn every 4 s, its distance from the centre swinging between R_MIN and
 *   R_MAX twice a second, so it keeps crossing a ring between those radii.
 *
 * xbench drag WINDOW X,Y SECONDS DX
 *   Drags with the left button: waits until the window's input shape holds
 *   (X, Y) (the page takes the pointer there), presses there and moves at
 *   60 steps a second for SECONDS, round a circle of 60 px through (X, Y),
 *   one turn every 2 s; then moves to (X + DX, Y) and releases, so that a
 *   drag that took leaves the ring DX to the right. Prints
 *   {"steps":n,"shapes":m}, m the changes of the window's input shape
 *   meanwhile.
 *
 * xbench regionlag WINDOW key|drag X,Y STEPS CX,CY R
 *   Moves the ring (centred on CX,CY, outer radius R on the screen) STEPS
 *   times by 10 px, right for the first half, then back left, and times
 *   each move from the key or drag step sent (XTest) to the ShapeNotify
 *   whose input shape has moved by the same 10 px, and to the first frame
 *   on the screen with the ring moved (a point just inside its new outer
 *   edge lit). key: Right and Left arrow presses, the window given the
 *   keyboard focus first; drag: the left button pressed at (X, Y) once the
 *   input shape holds it, then steps of the pointer. Each step waits a
 *   random 20-52 ms first, so that steps fall on every phase of a frame.
 *   Prints one line {"steps":[ms,...],"paint":[ms,...],"timeouts":n}
 *   (paint leaves out a step whose point was lit already or not within 1 s).
 *
 * xbench lit TIMEOUT_MS BRIGHT DARK
 *   Waits until the screen shows BRIGHT lit and DARK unlit (as above);
 *   exit status 1 if it does not within TIMEOUT_MS.
 *
 * xbench move X Y
 *   Puts the pointer on (X, Y) and waits until the server has done so.
 *
 * xbench wheel WINDOW CX CY SIZE MIN MAX STEPS RATE
 *   Resizes the page's ring (centre CX, CY; SIZE across now) with the
 *   wheel, STEPS steps at RATE a second, growing it to MAX, shrinking it to
 *   MIN and so on, as the page does: 20 px a step, the band a tenth of the
 *   size (10 to 100 px). Before each step the pointer goes to the middle of
 *   the band, right of the centre, and the step waits (up to 1 s) until the
 *   window's input shape holds that point. Each end is overrun by two steps
 *   so that a step the page missed does not leave the pointer behind.
 *   Prints {"steps":n,"missed":m,"seconds":s,"size":final}.
 *
 * Exit status 2 on a bad argument or when the display cannot be opened. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_POINTS 16

typedef struct {
  int x, y;
} Point;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec ts = {(time_t)(ms / 1000), (long)(fmod(ms, 1000) * 1e6)};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

static void usage(const char *why) {
  fprintf(stderr, "xbench: %s\n", why);
  exit(2);
}

static Display *open_display(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    const char *name = getenv("DISPLAY");
    fprintf(stderr, "xbench: cannot open X display '%s'\n", name ? name : "(DISPLAY unset)");
    exit(2);
  }
  return dpy;
}

static int parse_points(const char *text, Point *out) {
  int n = 0;
  const char *p = text;
  while (*p) {
    if (n == MAX_POINTS) usage("too many points");
    char *end;
    long x = strtol(p, &end, 10);
    if (*end != ',') usage("points are written x,y;x,y");
    long y = strtol(end + 1, &end, 10);
    if (*end != ';' && *end != '\0') usage("points are written x,y;x,y");
    out[n++] = (Point){(int)x, (int)y};
    p = *end ? end + 1 : end;
  }
  return n;
}

static Point parse_point(const char *text) {
  Point p[MAX_POINTS];
  if (parse_points(text, p) != 1) usage("expected one point x,y");
  return p[0];
}

static void pixel(Display *dpy, Point at, int rgb[3]) {
  XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
  if (!img) {
    rgb[0] = rgb[1] = rgb[2] = -1;
    return;
  }
  unsigned long v = XGetPixel(img, 0, 0);
  rgb[0] = (int)((v & img->red_mask) >> __builtin_ctzl(img->red_mask));
  rgb[1] = (int)((v & img->green_mask) >> __builtin_ctzl(img->green_mask));
  rgb[2] = (int)((v & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
  XDestroyImage(img);
}

static bool lit(const int rgb[3]) { return rgb[0] >= 200 && rgb[1] >= 200 && rgb[2] >= 200; }
static bool unlit(const int rgb[3]) { return rgb[0] >= 0 && rgb[0] < 60 && rgb[1] < 60 && rgb[2] < 60; }

static void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; i++) {
    if (waitpid(pid, NULL, WNOHANG) == pid) return;
    sleep_ms(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

static int cmd_startup(int argc, char **argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) usage("startup TIMEOUT_MS BRIGHT DARK -- COMMAND ARGS...");
  double timeout = atof(argv[1]);
  Point bright[MAX_POINTS], dark[MAX_POINTS];
  int nb = parse_points(argv[2], bright), nd = parse_points(argv[3], dark);
  Display *dpy = open_display();
  int rgb[3];
  for (int i = 0; i < nb; i++) {
    pixel(dpy, bright[i], rgb);
    if (!unlit(rgb)) {
      printf("{\"error\":\"the screen already shows light at %d,%d before the start\"}\n", bright[i].x, bright[i].y);
      return 1;
    }
  }
  fflush(stdout);
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid < 0) {
    printf("{\"error\":\"fork failed: %s\"}\n", strerror(errno));
    return 1;
  }
  if (pid == 0) {
    execvp(argv[5], argv + 5);
    fprintf(stderr, "xbench: cannot run %s: %s\n", argv[5], strerror(errno));
    _exit(127);
  }
  long polls = 0;
  for (;;) {
    double t = now_ms();
    bool ready = true;
    for (int i = 0; i < nb && ready; i++) {
      pixel(dpy, bright[i], rgb);
      ready = lit(rgb);
    }
    for (int i = 0; i < nd && ready; i++) {
      pixel(dpy, dark[i], rgb);
      ready = unlit(rgb);
    }
    polls++;
    if (ready) {
      printf("{\"ready_ms\":%.2f,\"pid\":%d,\"polls\":%ld}\n", t - t0, (int)pid, polls);
      break;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      printf("{\"error\":\"the program ended (status %d) before the ring was on the screen\"}\n", status);
      return 1;
    }
    if (t - t0 > timeout) {
      printf("{\"error\":\"no frame with the ring in place within %.0f ms\"}\n", timeout);
      stop_child(pid);
      return 1;
    }
    sleep_ms(2);
  }
  fflush(stdout);
  stop_child(pid);
  return 0;
}

static void move_to(Display *dpy, Point p) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), p.x, p.y, CurrentTime);
  XSync(dpy, False);
}

/* Whether the window's input shape is empty now, as the server has it. */
static bool input_empty(Display *dpy, Window w) {
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count == 0;
}

/* Waits for a ShapeNotify of the input shape that makes it `empty` (or
 * not); returns the time it was read, or a negative number on timeout. */
static double wait_input(Display *dpy, Window w, int shape_event, bool empty, double timeout_ms) {
  double deadline = now_ms() + timeout_ms;
  int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != shape_event) continue;
      XShapeEvent *se = (XShapeEvent *)&ev;
      if (se->window != w || se->kind != ShapeInput) continue;
      bool is_empty = se->shaped && (se->width == 0 || se->height == 0);
      if (is_empty == empty) return now_ms();
    }
    double left = deadline - now_ms();
    if (left <= 0) return -1;
    struct pollfd pfd = {fd, POLLIN, 0};
    poll(&pfd, 1, (int)ceil(left));
  }
}

static int cmd_passthrough(int argc, char **argv) {
  if (argc != 5) usage("passthrough WINDOW OFF_X,OFF_Y ON_X,ON_Y TRIALS");
  Window w = (Window)strtoul(argv[1], NULL, 0);
  Point off = parse_point(argv[2]), on = parse_point(argv[3]);
  int trials = atoi(argv[4]);
  Display *dpy = open_display();
  int shape_base, shape_error;
  if (!XShapeQueryExtension(dpy, &shape_base, &shape_error)) usage("the X server has no SHAPE extension");
  int ev_base, err_base, major, minor;
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) usage("the X server has no XTEST extension");
  XShapeSelectInput(dpy, w, ShapeNotifyMask);
  XSync(dpy, False);
  srand((unsigned)getpid());
  int timeouts = 0;
  printf("{\"trials\":[");
  int printed = 0;
  for (int i = 0; i < trials; i++) {
    move_to(dpy, off);
    if (!input_empty(dpy, w) && wait_input(dpy, w, shape_base + ShapeNotify, true, 2000) < 0) {
      timeouts++;
      continue;
    }
    sleep_ms(20 + rand() % 33);
    /* Drop the notifications that came while resting. */
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    double t0 = now_ms();
    move_to(dpy, on);
    double t1 = wait_input(dpy, w, shape_base + ShapeNotify, false, 1000);
    if (t1 < 0) {
      timeouts++;
      continue;
    }
    printf("%s%.3f", printed++ ? "," : "", t1 - t0);
  }
  printf("],\"timeouts\":%d}\n", timeouts);
  move_to(dpy, off);
  return 0;
}

/* Whether the window's input shape holds the point (window coordinates). */
static bool input_holds(Display *dpy, Window w, Point root) {
  /* The shape is the window's; the window need not be at the root's
   * origin (a ring sent to another monitor). */
  Point p = root;
  Window child;
  XTranslateCoordinates(dpy, DefaultRootWindow(dpy), w, root.x, root.y, &p.x, &p.y, &child);
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
  bool in = false;
  for (int i = 0; i < count && !in; i++) {
    in = p.x >= rects[i].x && p.x < rects[i].x + rects[i].width && p.y >= rects[i].y &&
         p.y < rects[i].y + rects[i].height;
  }
  if (rects) XFree(rects);
  return in;
}

/* The left edge of the window's input shape, or INT_MIN when it is empty. */
static int input_left(Display *dpy, Window w) {
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
  int left = count ? rects[0].x : -2147483647 - 1;
  for (int i = 1; i < count; i++)
    if (rects[i].x < left) left = rects[i].x;
  if (rects) XFree(rects);
  return left;
}

/* Waits up to TIMEOUT_MS for the pointer at P to be taken by the window,
 * with the pointer resting there: the poll needs it there to open the
 * window. */
static bool wait_taken(Display *dpy, Window w, Point p, double timeout_ms) {
  move_to(dpy, p);
  double deadline = now_ms() + timeout_ms;
  while (!input_holds(dpy, w, p)) {
    if (now_ms() > deadline) return false;
    sleep_ms(5);
  }
  return true;
}

static void button(Display *dpy, bool down) {
  XTestFakeButtonEvent(dpy, 1, down, CurrentTime);
  XSync(dpy, False);
}

static void need_extensions(Display *dpy, int *shape_base) {
  int shape_error, ev_base, err_base, major, minor;
  if (!XShapeQueryExtension(dpy, shape_base, &shape_error)) usage("the X server has no SHAPE extension");
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) usage("the X server has no XTEST extension");
}

static int cmd_drag(int argc, char **argv) {
  if (argc != 5) usage("drag WINDOW X,Y SECONDS DX");
  Window w = (Window)strtoul(argv[1], NULL, 0);
  Point at = parse_point(argv[2]);
  double seconds = atof(argv[3]);
  int dx = atoi(argv[4]);
  Display *dpy = open_display();
  int shape_base;
  need_extensions(dpy, &shape_base);
  if (!wait_taken(dpy, w, at, 5000)) {
    fprintf(stderr, "xbench: the window does not take the pointer at %d,%d\n", at.x, at.y);
    return 1;
  }
  XShapeSelectInput(dpy, w, ShapeNotifyMask);
  button(dpy, true);
  double t0 = now_ms(), next = t0;
  long steps = 0;
  const double r = 60;
  for (;;) {
    double t = (now_ms() - t0) / 1000;
    if (t >= seconds) break;
    double angle = 2 * M_PI * t / 2;
    move_to(dpy, (Point){at.x + (int)lround(r * sin(angle)), at.y + (int)lround(r - r * cos(angle))});
    steps++;
    next += 1000.0 / 60;
    double wait = next - now_ms();
    if (wait > 0) sleep_ms(wait);
  }
  move_to(dpy, (Point){at.x + dx, at.y});
  sleep_ms(100);
  button(dpy, false);
  long shapes = 0;
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == shape_base + ShapeNotify && ((XShapeEvent *)&ev)->kind == ShapeInput) shapes++;
  }
  printf("{\"steps\":%ld,\"shapes\":%ld}\n", steps, shapes);
  return 0;
}

/* Whether the screen shows the point lit (see `lit`). */
static bool point_lit(Display *dpy, Point p) {
  int rgb[3];
  pixel(dpy, p, rgb);
  return lit(rgb);
}

static int cmd_regionlag(int argc, char **argv) {
  if (argc != 7) usage("regionlag WINDOW key|drag X,Y STEPS CX,CY R");
  Window w = (Window)strtoul(argv[1], NULL, 0);
  bool keys = strcmp(argv[2], "key") == 0;
  if (!keys && strcmp(argv[2], "drag") != 0) usage("regionlag: the mode is key or drag");
  Point at = parse_point(argv[3]);
  int steps = atoi(argv[4]);
  Point centre = parse_point(argv[5]);
  double radius = atof(argv[6]);
  Display *dpy = open_display();
  int shape_base;
  need_extensions(dpy, &shape_base);
  const int shape_event = shape_base + ShapeNotify;
  KeyCode right = XKeysymToKeycode(dpy, XK_Right), left_key = XKeysymToKeycode(dpy, XK_Left);
  if (keys) {
    move_to(dpy, (Point){at.x, at.y});
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    sleep_ms(200);
  } else {
    if (!wait_taken(dpy, w, at, 5000)) {
      fprintf(stderr, "xbench: the window does not take the pointer at %d,%d\n", at.x, at.y);
      return 1;
    }
    button(dpy, true);
    sleep_ms(100);
  }
  XShapeSelectInput(dpy, w, ShapeNotifyMask);
  XSync(dpy, False);
  srand((unsigned)getpid());
  Point pointer = at;
  int timeouts = 0;
  double *shape_ms = calloc((size_t)steps, sizeof(double)), *paint_ms = calloc((size_t)steps, sizeof(double));
  int done = 0;
  for (int i = 0; i < steps; i++) {
    int dx = i < (steps + 1) / 2 ? 10 : -10;
    sleep_ms(20 + rand() % 33);
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    int before = input_left(dpy, w);
    if (before == -2147483647 - 1) {
      fprintf(stderr, "xbench: the window's input shape is empty; no ring to move\n");
      return 1;
    }
    /* A point 3 px inside the band's outer edge once the ring has moved,
     * 30 degrees above the direction of the move: about 6 px outside it,
     * in the glow, before. */
    centre.x += dx;
    double a = dx > 0 ? M_PI / 6 : 5 * M_PI / 6;
    Point probe = {centre.x + (int)lround((radius - 3) * cos(a)), centre.y - (int)lround((radius - 3) * sin(a))};
    bool painted_before = point_lit(dpy, probe);
    double t0 = now_ms();
    if (keys) {
      KeyCode code = dx > 0 ? right : left_key;
      XTestFakeKeyEvent(dpy, code, True, CurrentTime);
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      XSync(dpy, False);
    } else {
      pointer.x += dx;
      move_to(dpy, pointer);
    }
    /* The input shape's notification and the first frame on the screen
     * with the ring moved, whichever comes first; each read within 1 ms. */
    double shape_at = -1, paint_at = painted_before ? -2 : -1;
    double deadline = t0 + 1000;
    while ((shape_at < 0 || paint_at == -1) && now_ms() < deadline) {
      while (shape_at < 0 && XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        XShapeEvent *se = (XShapeEvent *)&ev;
        if (ev.type == shape_event && se->window == w && se->kind == ShapeInput && se->shaped && se->width > 0 &&
            se->x == before + dx)
          shape_at = now_ms();
      }
      if (paint_at == -1 && point_lit(dpy, probe)) paint_at = now_ms();
      if (shape_at < 0 || paint_at == -1) {
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 1);
      }
    }
    if (shape_at < 0) {
      timeouts++;
      continue;
    }
    shape_ms[done] = shape_at - t0;
    paint_ms[done] = paint_at < 0 ? -1 : paint_at - t0;
    done++;
  }
  if (!keys) button(dpy, false);
  printf("{\"steps\":[");
  for (int i = 0; i < done; i++) printf("%s%.3f", i ? "," : "", shape_ms[i]);
  printf("],\"paint\":[");
  for (int i = 0, n = 0; i < done; i++)
    if (paint_ms[i] >= 0) printf("%s%.3f", n++ ? "," : "", paint_ms[i]);
  printf("],\"timeouts\":%d}\n", timeouts);
  return 0;
}

static int cmd_circle(int argc, char **argv) {
  if (argc != 6) usage("circle CX CY R_MIN R_MAX SECONDS");
  double cx = atof(argv[1]), cy = atof(argv[2]), rmin = atof(argv[3]), rmax = atof(argv[4]);
  double seconds = atof(argv[5]);
  Display *dpy = open_display();
  double t0 = now_ms(), next = t0;
  long steps = 0;
  for (;;) {
    double t = (now_ms() - t0) / 1000;
    if (t >= seconds) break;
    double angle = 2 * M_PI * t / 4;
    double r = rmin + (rmax - rmin) * (0.5 + 0.5 * sin(2 * M_PI * 2 * t));
    move_to(dpy, (Point){(int)lround(cx + r * cos(angle)), (int)lround(cy + r * sin(angle))});
    steps++;
    next += 1000.0 / 60;
    double wait = next - now_ms();
    if (wait > 0) sleep_ms(wait);
  }
  printf("{\"steps\":%ld}\n", steps);
  return 0;
}

/* Whether the window's input shape holds root point p now. */
static bool input_holds_root(Display *dpy, Window w, Point p) {
  int wx = 0, wy = 0;
  Window child;
  XTranslateCoordinates(dpy, DefaultRootWindow(dpy), w, p.x, p.y, &wx, &wy, &child);
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
  bool in = false;
  for (int i = 0; i < count && !in; i++)
    in = wx >= rects[i].x && wx < rects[i].x + rects[i].width && wy >= rects[i].y && wy < rects[i].y + rects[i].height;
  if (rects) XFree(rects);
  return in;
}

static int cmd_wheel(int argc, char **argv) {
  if (argc != 9) usage("wheel WINDOW CX CY SIZE MIN MAX STEPS RATE");
  Window w = (Window)strtoul(argv[1], NULL, 0);
  double cx = atof(argv[2]), cy = atof(argv[3]);
  int size = atoi(argv[4]), min = atoi(argv[5]), max = atoi(argv[6]);
  long steps = atol(argv[7]);
  double rate = atof(argv[8]);
  if (min <= 0 || max < min || rate <= 0) usage("wheel: bad sizes or rate");
  Display *dpy = open_display();
  int shape_base, shape_error;
  if (!XShapeQueryExtension(dpy, &shape_base, &shape_error)) usage("the X server has no SHAPE extension");
  int ev_base, err_base, major, minor;
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) usage("the X server has no XTEST extension");
  const int step = 20, overrun = 2;
  int direction = 1, beyond = 0;
  long missed = 0;
  double t0 = now_ms(), next = t0;
  for (long i = 0; i < steps; i++) {
    double thickness = fmin(100, fmax(10, size * 0.1));
    double r = size / 2.0 - thickness / 2;
    Point p = {(int)lround(cx + r), (int)lround(cy)};
    move_to(dpy, p);
    double deadline = now_ms() + 1000;
    while (!input_holds_root(dpy, w, p) && now_ms() < deadline) sleep_ms(1);
    if (!input_holds_root(dpy, w, p)) missed++;
    unsigned button = direction > 0 ? 4 : 5;
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
    int wanted = size + direction * step;
    if (wanted > max || wanted < min) {
      if (++beyond >= overrun) direction = -direction, beyond = 0;
    } else {
      size = wanted;
    }
    next += 1000.0 / rate;
    double wait = next - now_ms();
    if (wait > 0) sleep_ms(wait);
  }
  printf("{\"steps\":%ld,\"missed\":%ld,\"seconds\":%.1f,\"size\":%d}\n", steps, missed, (now_ms() - t0) / 1000,
         size);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) usage("usage: xbench startup|passthrough|circle|drag|regionlag|wheel|lit|move ...");
  const char *cmd = argv[1];
  if (strcmp(cmd, "startup") == 0) return cmd_startup(argc - 1, argv + 1);
  if (strcmp(cmd, "passthrough") == 0) return cmd_passthrough(argc - 1, argv + 1);
  if (strcmp(cmd, "circle") == 0) return cmd_circle(argc - 1, argv + 1);
  if (strcmp(cmd, "drag") == 0) return cmd_drag(argc - 1, argv + 1);
  if (strcmp(cmd, "regionlag") == 0) return cmd_regionlag(argc - 1, argv + 1);
  if (strcmp(cmd, "wheel") == 0) return cmd_wheel(argc - 1, argv + 1);
  if (strcmp(cmd, "lit") == 0) {
    if (argc != 5) usage("lit TIMEOUT_MS BRIGHT DARK");
    Point bright[MAX_POINTS], dark[MAX_POINTS];
    int nb = parse_points(argv[3], bright), nd = parse_points(argv[4], dark);
    Display *dpy = open_display();
    double deadline = now_ms() + atof(argv[2]);
    for (;;) {
      int rgb[3];
      bool ready = true;
      for (int i = 0; i < nb && ready; i++) pixel(dpy, bright[i], rgb), ready = lit(rgb);
      for (int i = 0; i < nd && ready; i++) pixel(dpy, dark[i], rgb), ready = unlit(rgb);
      if (ready) return 0;
      if (now_ms() > deadline) return 1;
      sleep_ms(10);
    }
  }
  if (strcmp(cmd, "move") == 0) {
    if (argc != 4) usage("move X Y");
    Display *dpy = open_display();
    move_to(dpy, (Point){atoi(argv[2]), atoi(argv[3])});
    return 0;
  }
  usage("unknown subcommand (startup, passthrough, circle, drag, regionlag, wheel, lit, move)");
}
