// The window both floors show themselves in, the kind the app uses:
// transparent and undecorated, over the whole primary monitor; a layer
// surface in the overlay layer on Wayland, a window kept above elsewhere.
// Gives back the monitor's area (800x600 at 0,0 without one).
#pragma once

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

static GdkRectangle floor_window_setup(GtkWidget *window, const char *name) {
  gtk_window_set_title(GTK_WINDOW(window), name);
  GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (rgba) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area = {0, 0, 800, 600};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gtk_layer_init_for_window(GTK_WINDOW(window));
    gtk_layer_set_namespace(GTK_WINDOW(window), name);
    gtk_layer_set_layer(GTK_WINDOW(window), GTK_LAYER_SHELL_LAYER_OVERLAY);
    for (int edge = 0; edge < GTK_LAYER_SHELL_EDGE_ENTRY_NUMBER; edge++)
      gtk_layer_set_anchor(GTK_WINDOW(window), edge, TRUE);
    gtk_layer_set_exclusive_zone(GTK_WINDOW(window), -1);
    gtk_layer_set_keyboard_mode(GTK_WINDOW(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    return area;
  }
#endif
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  return area;
}
