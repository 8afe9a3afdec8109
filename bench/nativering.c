/* nativering: the floor of the job for the benchmarks. The same ring as
 * GlowHalo's first one (400 px across, a 40 px white band, its glow inside
 * and out), drawn with cairo in a GTK window of the same kind as the app's
 * (transparent and undecorated, above the others, over the whole primary
 * monitor: a layer surface on the overlay layer on Wayland, an
 * always-on-top window on X11), with an input shape that takes the pointer
 * on the band and 30 px of glow either side only, as the app's region does.
 * No web engine, no controls, no settings.
 *
 * nativering [CX CY]
 *   The ring's centre in the monitor's coordinates (default: the middle of
 *   the monitor). Runs until it is ended.
 *
 * Built by bench/run.sh into bench/out/nativering. */
#include "floor_window.h"
#include <math.h>
#include <stdlib.h>

static const double kOuter = 200, kBand = 40, kGlowOut = 60, kGlowIn = 40, kHitMargin = 30;
static double cx = -1, cy = -1;

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const double inner = kOuter - kBand;
  const double from = inner - kGlowIn, to = kOuter + kGlowOut;
  cairo_pattern_t *glow = cairo_pattern_create_radial(cx, cy, from, cx, cy, to);
  const double span = to - from;
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0);
  cairo_pattern_add_color_stop_rgba(glow, (inner - from) / span, 1, 1, 1, 0.6);
  cairo_pattern_add_color_stop_rgba(glow, (inner - from) / span, 1, 1, 1, 1);
  cairo_pattern_add_color_stop_rgba(glow, (kOuter - from) / span, 1, 1, 1, 1);
  cairo_pattern_add_color_stop_rgba(glow, (kOuter - from) / span, 1, 1, 1, 0.6);
  cairo_pattern_add_color_stop_rgba(glow, (kOuter + 20 - from) / span, 1, 1, 1, 0.3);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, to, 0, 2 * M_PI);
  cairo_arc_negative(cr, cx, cy, from, 2 * M_PI, 0);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);
  return TRUE;
}

/* The band and its margins as rows of the window: the input shape. */
static cairo_region_t *hit_region(void) {
  cairo_region_t *region = cairo_region_create();
  const double outer = kOuter + kHitMargin, inner = kOuter - kBand - kHitMargin;
  for (int dy = -(int)outer; dy <= (int)outer; dy++) {
    const double xo = sqrt(outer * outer - (double)dy * dy);
    const double xi = fabs((double)dy) < inner ? sqrt(inner * inner - (double)dy * dy) : 0;
    const int y = (int)cy + dy;
    if (xi == 0) {
      cairo_rectangle_int_t row = {(int)(cx - xo), y, (int)(2 * xo), 1};
      cairo_region_union_rectangle(region, &row);
    } else {
      cairo_rectangle_int_t left = {(int)(cx - xo), y, (int)(xo - xi), 1};
      cairo_rectangle_int_t right = {(int)(cx + xi), y, (int)(xo - xi), 1};
      cairo_region_union_rectangle(region, &left);
      cairo_region_union_rectangle(region, &right);
    }
  }
  return region;
}

static void on_realize(GtkWidget *widget, gpointer data) {
  (void)data;
  cairo_region_t *region = hit_region();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), region, 0, 0);
  cairo_region_destroy(region);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRectangle area = floor_window_setup(window, "nativering");
  cx = argc >= 3 ? atof(argv[1]) : area.width / 2.0;
  cy = argc >= 3 ? atof(argv[2]) : area.height / 2.0;
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
