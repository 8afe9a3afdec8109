// The connection to the Wayland compositor, watched for its end: the
// socket hung up or failed, or libwayland saw an error on it. GDK's Wayland
// back end would end the process with status 1 and a message of its own
// when it next reads or writes there; this watch looks first (before every
// poll too, so that GDK's own flush, which comes after, never meets a
// connection that is gone, and at a higher priority than GDK's event
// source, whose check then does not run), says so in one line and ends the
// process with the given status, as on X11.
#pragma once

#include <glib.h>
#include <wayland-client.h>

#include "core/owned.h"

namespace appshell::platform {

void destroy_connection_watch(GSource* source);
using WaylandConnectionWatch = Owned<GSource, destroy_connection_watch>;

// Watches `display` (named by WAYLAND_DISPLAY) on the main loop until the
// holder goes.
WaylandConnectionWatch watch_wayland_connection(wl_display* display, int exit_status);

}  // namespace appshell::platform
