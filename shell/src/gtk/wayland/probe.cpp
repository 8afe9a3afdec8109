// What the Wayland compositor offers, from a quick look at its registry
// before GTK opens the display (the display-system choice, gtk/display.cpp).
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/owned.h"
#include "gtk/display.h"

namespace appshell::platform {
namespace {

using WlDisplay = Owned<wl_display, wl_display_disconnect>;
using WlRegistry = Owned<wl_registry, wl_registry_destroy>;

}  // namespace

// Makes a short connection of its own and reads the registry in one round trip; `what` is filled
// on every return, success included.
WaylandSession probe_wayland(std::string& what) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // An empty value counts as unset. With the variable missing, libwayland would otherwise try its
  // default socket name, wayland-0.
  if (!name || !*name) {
    what = "WAYLAND_DISPLAY is not set";
    return WaylandSession::none;
  }
  const WlDisplay display(wl_display_connect(nullptr));
  if (!display) {
    what = "no Wayland compositor answers at '" + std::string(name) + "'";
    return WaylandSession::none;
  }
  bool layer_shell = false;
  // The listener holds plain C function pointers, so the lambdas capture nothing and the flag
  // arrives as user data.
  static const wl_registry_listener listener{
      [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  // Declared after the display and so destroyed before it: the registry is a proxy on that
  // connection.
  const WlRegistry registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &listener, &layer_shell);
  // The callbacks run in here, so layer_shell means nothing until this has succeeded.
  if (wl_display_roundtrip(display.get()) < 0) {
    what = "the Wayland compositor at '" + std::string(name) + "' did not answer";
    return WaylandSession::none;
  }
  what = "the Wayland compositor at '" + std::string(name) + "' " +
         (layer_shell ? "offers layer-shell" : "offers no layer-shell");
  return layer_shell ? WaylandSession::with_layer_shell : WaylandSession::without_layer_shell;
}

}  // namespace appshell::platform
