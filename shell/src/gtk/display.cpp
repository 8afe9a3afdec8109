// Choosing the display system, once, at start; and what the display
// systems share.
#include "gtk/display.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/say.h"

namespace appshell::platform {
namespace {

// The display system chosen, for G_MESSAGES_DEBUG=GlowHalo, with what the
// choice was made from.
void say_chosen(const char* which) {
  // An unset variable comes back as a null pointer, which must not reach a %s; one that is set but
  // empty still prints as nothing.
  const auto env = [](const char* name) {
    const char* value = g_getenv(name);
    return value ? value : "(not set)";
  };
  g_debug("display system: %s; WAYLAND_DISPLAY=%s DISPLAY=%s GDK_BACKEND=%s XDG_SESSION_TYPE=%s", which,
          env("WAYLAND_DISPLAY"), env("DISPLAY"), env("GDK_BACKEND"), env("XDG_SESSION_TYPE"));
}

}  // namespace

std::unique_ptr<DisplaySystem> choose_display_system() {
  std::string what;
  const WaylandSession wayland = probe_wayland(what);
  const char* gdk_backend = g_getenv("GDK_BACKEND");
  // Only the start of the value counts: "x11" and "x11,wayland" ask for X11, "wayland,x11" does
  // not.
  const bool x11_asked = gdk_backend && std::string_view(gdk_backend).starts_with("x11");
  if (wayland == WaylandSession::with_layer_shell && !x11_asked) {
    // A null display does not end the choice: control falls through to the XWayland branch, since
    // a compositor was found.
    if (auto display = make_wayland_display()) {
      say("native Wayland with layer-shell: %s", what.c_str());
      say_chosen("native Wayland with layer-shell");
      return display;
    }
  }
  // Reached with a compositor that lacks layer-shell, with x11 asked for, or after
  // make_wayland_display returned nothing.
  if (wayland != WaylandSession::none) {
    say("X11 through XWayland (%s%s)", what.c_str(), x11_asked ? ", GDK_BACKEND asks for x11" : "");
    say_chosen("X11 through XWayland");
    return make_x11_display(false);
  }
  say("X11 (%s)", what.c_str());
  say_chosen("X11");
  return make_x11_display(true);
}

cairo_region_t* region_in_pixels(const InputRegion& region, double scale, int width, int height) {
  std::vector<PixelRect> pixels = rasterize(region, scale, width, height);
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(pixels.size());
  for (const PixelRect& p : pixels) rects.push_back(cairo_rectangle_int_t{p.x, p.y, p.width, p.height});
  // cairo copies the rectangles, so the vector may go at return. Without rectangles the result is
  // an empty region, not null.
  return cairo_region_create_rectangles(rects.data(), int(rects.size()));
}

}  // namespace appshell::platform
