/*
 * Writes the display's monitors as one JSON object in a single pass, quoting just the names, since
 * the other values are numbers or booleans.
 */
#include "gtk/monitors.h"

#include "core/json.h"

namespace appshell::platform {

std::string monitors_json(GdkDisplay* display, GdkMonitor* current) {
  GdkMonitor* primary = primary_monitor(display);
  std::string out = R"({"monitors":[)", current_name;
  // Without a display the result is {"monitors":[],"current":null}.
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const std::string name = monitor_name(display, i);
    const GdkRectangle area = monitor_geometry(monitor);
    // monitor_name() never returns an empty string, so current_name stays empty only when
    // `current` is null or no longer attached, and "current" is then null.
    if (monitor == current) current_name = name;
    out += (i ? "," : "") + std::string(R"({"name":)") + json::quote(name) + R"(,"x":)" + std::to_string(area.x) +
           R"(,"y":)" + std::to_string(area.y) + R"(,"width":)" + std::to_string(area.width) + R"(,"height":)" +
           std::to_string(area.height) + R"(,"scale":)" + std::to_string(gdk_monitor_get_scale_factor(monitor)) +
           R"(,"primary":)" + (monitor == primary ? "true" : "false") + "}";
  }
  return out + R"(],"current":)" + (current_name.empty() ? "null" : json::quote(current_name)) + "}";
}

}  // namespace appshell::platform
