/* gtk_recorder [--color RRGGBB] [--title TITLE]
 *
 * The application "beneath" the overlay on a Wayland compositor (run it with
 * GDK_BACKEND=wayland): one GTK toplevel, maximized (sway tiles it over the
 * whole output anyway), filled with one colour, that reports every pointer
 * press and release and every key it receives, one JSON line each:
 *   {"event":"ready","width":..,"height":..}            after its first frame
 *   {"event":"size","width":..,"height":..}             when its size changes
 *   {"event":"press","button":1,"x":..,"y":..,"t_ns":..}  (window coordinates)
 *   {"event":"release",...}
 *   {"event":"scroll","direction":"up"|"down"|..,"x":..,"y":..}
 *   {"event":"key","key":"plus","state":"press"|"release"}
 *   {"event":"focus","in":true|false}
 * It runs until killed or until its display goes away. */
#define _POSIX_C_SOURCE 200809L
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Fills one window with a colour and turns GTK's signals into lines on stdout. main reads the
   options, builds the window, connects the handlers and then stays in gtk_main, so the handlers
   run one at a time on a single thread and need no locks. on_draw and on_size share ready and the
   last size: on_size keeps silent until the first draw has printed the ready line, so no size line
   can come before it. Each handler flushes after printing, because stdout into a pipe is buffered
   and a waiting reader would otherwise see nothing. */
static GdkRGBA colour = {0x2a / 255.0, 0x6f / 255.0, 0xdb / 255.0, 1};
/* The size last printed, by a ready or a size line. The -1 is never compared, as on_size checks
   ready first. */
static int last_width = -1, last_height = -1;
static gboolean ready;

/* Monotonic time has no fixed calendar origin, so a value only makes sense against other readings
   of the same clock on the same machine. The LL constant keeps the product in 64 bits: 5 s and 250
   ns give 5000000250. */
static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  (void)data;
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_paint(cr);
  int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  if (!ready) {
    ready = TRUE;
    /* Remembered so that a later allocation of the same size prints nothing: after ready at
       1280x720, another 1280x720 is silent and 1280x700 gives a size line. */
    last_width = w, last_height = h;
    printf("{\"event\":\"ready\",\"width\":%d,\"height\":%d}\n", w, h);
    fflush(stdout);
  }
  /* TRUE ends the emission, so GTK's own drawing does not paint over the colour. */
  return TRUE;
}

static void on_size(GtkWidget *widget, GdkRectangle *alloc, gpointer data) {
  (void)widget, (void)data;
  if (!ready || (alloc->width == last_width && alloc->height == last_height)) return;
  last_width = alloc->width, last_height = alloc->height;
  printf("{\"event\":\"size\",\"width\":%d,\"height\":%d}\n", alloc->width, alloc->height);
  fflush(stdout);
}

static gboolean on_button(GtkWidget *widget, GdkEventButton *event, gpointer data) {
  (void)widget, (void)data;
  /* GTK sends an extra GDK_2BUTTON_PRESS or GDK_3BUTTON_PRESS through the same signal for double
     and triple clicks. Dropping them keeps a double click at press, release, press, release. */
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  /* The casts cut fractions off, so x 10.9 prints as 10. The time is taken here, when the handler
     runs, and not from the event's own timestamp. */
  printf("{\"event\":\"%s\",\"button\":%u,\"x\":%d,\"y\":%d,\"t_ns\":%lld}\n",
         event->type == GDK_BUTTON_PRESS ? "press" : "release", event->button, (int)event->x, (int)event->y,
         now_ns());
  fflush(stdout);
  return TRUE;
}

static gboolean on_scroll(GtkWidget *widget, GdkEventScroll *event, gpointer data) {
  (void)widget, (void)data;
  /* Indexed by GdkScrollDirection, so the order must stay that of the enum: GDK_SCROLL_UP is 0 and
     GDK_SCROLL_SMOOTH, the last, is 4. */
  static const char *names[] = {"up", "down", "left", "right", "smooth"};
  printf("{\"event\":\"scroll\",\"direction\":\"%s\",\"x\":%d,\"y\":%d}\n",
         event->direction <= GDK_SCROLL_SMOOTH ? names[event->direction] : "?", (int)event->x, (int)event->y);
  fflush(stdout);
  return TRUE;
}

static gboolean on_key(GtkWidget *widget, GdkEventKey *event, gpointer data) {
  (void)widget, (void)data;
  /* Key names are words such as "quotedbl" or "backslash", not the characters themselves, so they
     go into the JSON without escaping. */
  const char *name = gdk_keyval_name(event->keyval);
  printf("{\"event\":\"key\",\"key\":\"%s\",\"state\":\"%s\"}\n", name ? name : "?",
         event->type == GDK_KEY_PRESS ? "press" : "release");
  fflush(stdout);
  return TRUE;
}

static gboolean on_focus(GtkWidget *widget, GdkEventFocus *event, gpointer data) {
  (void)widget, (void)data;
  printf("{\"event\":\"focus\",\"in\":%s}\n", event->in ? "true" : "false");
  fflush(stdout);
  /* FALSE lets GtkWindow's own focus handling run as well. */
  return FALSE;
}

int main(int argc, char **argv) {
  const char *title = "beneath";
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--color") == 0 && i + 1 < argc) {
      char spec[16];
      snprintf(spec, sizeof spec, "#%s", argv[++i]);
      /* The length is checked on the argument itself, since spec may hold a truncated copy and
         gdk_rgba_parse also takes other lengths: "fff" would parse as "#fff" but is refused here. */
      if (strlen(argv[i]) != 6 || !gdk_rgba_parse(&colour, spec)) {
        fprintf(stderr, "gtk_recorder: --color wants RRGGBB hex, got '%s'\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      fprintf(stderr, "usage: gtk_recorder [--color RRGGBB] [--title TITLE]\n");
      return 2;
    }
  }
  /* Unlike gtk_init, this returns on failure, which leaves room for a message and exit status 1;
     bad arguments give 2. */
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "gtk_recorder: cannot open a display (GDK_BACKEND=%s)\n",
            getenv("GDK_BACKEND") ? getenv("GDK_BACKEND") : "unset");
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_window_maximize(GTK_WINDOW(window));
  /* Tells GTK not to draw the theme's background, as on_draw paints the whole window. */
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  /* The handlers are connected before the window is shown, so the first allocation and the first
     draw reach them. */
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(window, "size-allocate", G_CALLBACK(on_size), NULL);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), NULL);
  g_signal_connect(window, "button-release-event", G_CALLBACK(on_button), NULL);
  g_signal_connect(window, "scroll-event", G_CALLBACK(on_scroll), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
