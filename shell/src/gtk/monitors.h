// The monitors, as GDK knows them: the window covers one of them (the
// primary one unless the page chose another) and follows it, the pointer
// is measured from the primary one's top-left corner, and the page's
// memory limit is sized by the primary one.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace appshell::platform {

// The monitor marked primary, or the first one where none is; nullptr when
// no monitor is attached.
inline GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

inline GdkRectangle monitor_geometry(GdkMonitor* monitor) {
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  return area;
}

// The primary monitor's place and size on the screen, in logical units;
// all zero when no monitor is attached.
inline GdkRectangle primary_monitor_geometry() { return monitor_geometry(primary_monitor(gdk_display_get_default())); }

// A name for monitor `index` that outlives a restart and a re-plug: the
// output's connector as GDK reports it (X11: the RandR output, DUMMY1 or
// eDP-1; Wayland: the xdg-output name, HEADLESS-1 or WL-2 on sway, where
// gdk_monitor_get_model() gives only "headless"), else its model, else
// "monitor-N". A name that an earlier monitor already has gets "#2", "#3"
// ... after it.
inline std::string monitor_name(GdkDisplay* display, int index) {
  auto base = [display](int i) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // GDK 3 offers the connector only through the screen.
    char* plug = gdk_screen_get_monitor_plug_name(gdk_display_get_default_screen(display), i);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string name = plug ? plug : "";
    g_free(plug);
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
    if (name.empty() && model) name = model;
    return name.empty() ? "monitor-" + std::to_string(i + 1) : name;
  };
  const std::string name = base(index);
  int same = 1;
  for (int i = 0; i < index; ++i) same += base(i) == name;
  return same == 1 ? name : name + "#" + std::to_string(same);
}

// Where `monitor` is in the display's list; -1 when it is no longer attached.
inline int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return -1;
}

// The attached monitor called `name` (see monitor_name), or nullptr.
inline GdkMonitor* find_monitor(GdkDisplay* display, const std::string& name) {
  if (!display || name.empty()) return nullptr;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (monitor_name(display, i) == name) return gdk_display_get_monitor(display, i);
  return nullptr;
}

// The monitors as the page's monitors() gets them: each one's name, place,
// size, scale and whether it is the primary one, and which is `current`
// (the one the window covers).
std::string monitors_json(GdkDisplay* display, GdkMonitor* current);

}  // namespace appshell::platform
