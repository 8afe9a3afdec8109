// Wayland under the shared GTK back end: a layer surface over the whole
// output, on compositors that offer wlr-layer-shell.
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "appshell/gtk_display.h"

namespace appshell::platform {

WaylandSession probe_wayland(std::string& what) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) {
    what = "WAYLAND_DISPLAY is not set";
    return WaylandSession::none;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    what = "no Wayland compositor answers at '" + std::string(name) + "'";
    return WaylandSession::none;
  }
  bool layer_shell = false;
  static const wl_registry_listener listener{
      [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &layer_shell);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) {
    what = "the Wayland compositor at '" + std::string(name) + "' did not answer";
    return WaylandSession::none;
  }
  what = "the Wayland compositor at '" + std::string(name) + "' " +
         (layer_shell ? "offers layer-shell" : "offers no layer-shell");
  return layer_shell ? WaylandSession::with_layer_shell : WaylandSession::without_layer_shell;
}

// The layer-surface back end arrives in its own change; until then a
// compositor with layer-shell is driven through XWayland, unshaped.
std::unique_ptr<DisplaySystem> make_wayland_display() { return nullptr; }

}  // namespace appshell::platform
