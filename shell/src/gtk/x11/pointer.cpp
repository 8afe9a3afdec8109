// The pointer on X11, through GDK's display: logical units (GDK_SCALE
// divides device pixels), measured from the top-left corner of the primary
// monitor, so a monitor left of or above it gives negative numbers.
#include "gtk/x11/pointer.h"

#include <gdk/gdkx.h>

#include "gtk/monitors.h"

namespace glowhalo {

PointerReading read_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {std::nullopt, "no display is open"};
  // A native Wayland client learns where the pointer is only while it is
  // over the client's own surfaces: there is no screen position to give.
  if (!GDK_IS_X11_DISPLAY(display))
    return {std::nullopt,
            "the pointer's position on the screen is not known on Wayland: the compositor tells a program "
            "where the pointer is only while it is over that program's own windows"};

  // The primary monitor is asked for on every call: a change of layout
  // counts from the next reading on.
  GdkMonitor* monitor = appshell::platform::primary_monitor(display);
  if (!monitor) return {std::nullopt, "no monitor is attached"};
  GdkRectangle primary;
  gdk_monitor_get_geometry(monitor, &primary);

  // The core request fills stack variables only; XI2's query would
  // allocate a button mask on every call.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  GdkWindow* root = gdk_get_default_root_window();
  Window root_return, child;
  int root_x, root_y, win_x, win_y;
  unsigned int mask;
  if (!XQueryPointer(xdisplay, GDK_WINDOW_XID(root), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask))
    return {std::nullopt, "the pointer is on another X screen"};

  const double scale = gdk_window_get_scale_factor(root);
  return {ScreenPoint{root_x / scale - primary.x, root_y / scale - primary.y}, {}};
}

}  // namespace glowhalo
