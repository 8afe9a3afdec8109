/*
 * Wraps the display's socket in a custom GLib source that the main loop asks about twice per
 * round: prepare looks before the loop sleeps, check after it wakes. Either one finding the
 * connection gone leads to dispatch, which ends the process. Nothing here reads Wayland events.
 */
#include "gtk/wayland/connection_watch.h"

#include <poll.h>

#include <cstdlib>

#include "core/exit_status.h"
#include "core/say.h"

namespace appshell::platform {
namespace {

struct ConnectionWatch {
  // Must stay first: GLib allocates the whole struct, and the callbacks cast its GSource pointer
  // back.
  GSource source;
  GPollFD fd;
  wl_display* display;
  char* name;
  int exit_status;

  bool lost() const {
    if (wl_display_get_error(display) != 0) return true;
    // With no events requested, poll still reports hang-up, error and invalid descriptor, so
    // unread data does not count as a loss.
    pollfd now{fd.fd, 0, 0};
    return poll(&now, 1, 0) > 0 && (now.revents & (POLLHUP | POLLERR | POLLNVAL));
  }
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<ConnectionWatch*>(source)->lost();
  }
  static gboolean check(GSource* source) {
    auto* watch = reinterpret_cast<ConnectionWatch*>(source);
    return (watch->fd.revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) || wl_display_get_error(watch->display) != 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* watch = reinterpret_cast<ConnectionWatch*>(source);
    say("lost the connection to Wayland display '%s'", watch->name);
    end_process(watch->exit_status, Ending::at_once);
  }
  // Frees only the name copy; the display is borrowed and must outlive the source.
  static void finalize(GSource* source) { g_free(reinterpret_cast<ConnectionWatch*>(source)->name); }
};

GSourceFuncs connection_watch_funcs{ConnectionWatch::prepare, ConnectionWatch::check, ConnectionWatch::dispatch,
                                    ConnectionWatch::finalize, nullptr, nullptr};

}  // namespace

void destroy_connection_watch(GSource* source) {
  // Destroying detaches it from the loop; the unref then drops the creator's own reference.
  g_source_destroy(source);
  g_source_unref(source);
}

WaylandConnectionWatch watch_wayland_connection(wl_display* display, int exit_status) {
  WaylandConnectionWatch held(g_source_new(&connection_watch_funcs, sizeof(ConnectionWatch)));
  auto* watch = reinterpret_cast<ConnectionWatch*>(held.get());
  watch->fd = GPollFD{wl_display_get_fd(display), G_IO_HUP | G_IO_ERR | G_IO_NVAL, 0};
  watch->display = display;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  watch->name = g_strdup(name && *name ? name : "wayland-0");
  watch->exit_status = exit_status;
  g_source_add_poll(held.get(), &watch->fd);
  g_source_set_priority(held.get(), G_PRIORITY_HIGH);
  g_source_set_name(held.get(), "GlowHalo: the Wayland connection");
  g_source_attach(held.get(), nullptr);
  return held;
}

}  // namespace appshell::platform
