// The primary monitor, as GDK knows it: the window covers it and follows
// it, the pointer is measured from its top-left corner, and the page's
// memory limit is sized by it.
#pragma once

#include <gdk/gdk.h>

namespace appshell::platform {

// The monitor marked primary, or the first one where none is; nullptr when
// no monitor is attached.
inline GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The primary monitor's place and size on the screen, in logical units;
// all zero when no monitor is attached.
inline GdkRectangle primary_monitor_geometry() {
  GdkRectangle area{0, 0, 0, 0};
  if (GdkMonitor* monitor = primary_monitor(gdk_display_get_default())) gdk_monitor_get_geometry(monitor, &area);
  return area;
}

}  // namespace appshell::platform
