// Loaded by WebKitGTK into the page's web process (a web process
// extension). On Wayland that process has a connection of its own to the
// compositor, through GDK, and GDK ends it with a message of its own when
// the compositor goes away. The shell's process says that itself, in one
// line, and ends with its own status (display.cpp, watch_connection); so
// here, on a source of higher priority than GDK's, the web process waits
// quietly to be ended with the shell's, and ends by itself a few seconds
// later if it was not.
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <unistd.h>
#include <wayland-client.h>
#include <webkit2/webkit-web-extension.h>

static gboolean on_connection_lost(gint fd, GIOCondition condition, gpointer data) {
  (void)fd;
  (void)condition;
  (void)data;
  for (int i = 0; i < 50; ++i) g_usleep(100 * 1000);
  _exit(0);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  GSource* source = g_unix_fd_source_new(wl_display_get_fd(gdk_wayland_display_get_wl_display(display)),
                                         G_IO_HUP | G_IO_ERR);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, (GSourceFunc)(void (*)(void))on_connection_lost, NULL, NULL);
  g_source_attach(source, NULL);
  g_source_unref(source);
}
