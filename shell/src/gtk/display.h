// What differs between the display systems under the shared GTK/WebKitGTK
// back end: how the window is placed and kept above, how its input region
// is applied, how it takes and gives back the keyboard. One folder per
// display system implements it (x11/, wayland/); the choice is made once,
// at start, by choose_display_system (display.cpp).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/config_types.h"
#include "core/input_region.h"

namespace appshell::platform {

class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;

  // Restricts GDK to this display system; called before GTK opens it.
  virtual void select_gdk_backend() = 0;
  // Why GTK could not open the display, for the start-up message.
  virtual std::string describe_open_failure() const = 0;
  // Called once GTK has opened the display: should the connection to it be
  // lost later, the process says so in one line on standard error, naming
  // the display, and ends with `exit_status`.
  virtual void watch_connection(int /*exit_status*/) {}

  // Places the freshly created (not yet realized) window as the
  // configuration asks: above other windows, out of the taskbar.
  virtual void place(GtkWindow* window, const WindowConfig& config) = 0;
  // Whether the page sizes and positions the window (X11), or the display
  // system has it cover the screen by itself (a layer surface).
  virtual bool page_places_window() const = 0;

  // Where the display system keeps the window over an output by itself:
  // puts it on `monitor` (nullptr: the one the display system chooses).
  // Returns whether the window is mapped anew for it (it then takes input
  // in its new place once mapped).
  virtual bool set_monitor(GtkWindow*, GdkMonitor*) { return false; }

  // Whether the window's input can be limited to a region here.
  virtual bool can_shape_input() const = 0;
  // Makes `region` the part of the realized window that takes pointer
  // input; nullptr: all of it. An empty region lets every event through.
  virtual void apply_input_region(GtkWindow* window, const InputRegion* region) = 0;

  // The ring and its controls as the page declared them (the same region
  // as its input region): where the window cannot be shown see-through,
  // only this part of it is shown.
  virtual void set_visible_region(GtkWindow*, const InputRegion&) {}

  // The user pressed a button inside the window's input region, or the
  // pointer left it: where the keyboard must be asked for, this asks for
  // it or gives it back.
  virtual void on_press(GtkWindow*) {}
  virtual void on_leave(GtkWindow*) {}

  // The user hid the window: what the display system was about to show
  // again on its own stays hidden.
  virtual void on_hide(GtkWindow*) {}

  // Keeps the window out of screen capture where the desktop offers a
  // way, and says on standard error in one line whether it does or why
  // not. Called once, before the window is first shown, so that no frame
  // of it reaches a screencast; `identifier` names GlowHalo on the bus.
  virtual void keep_out_of_capture(GtkWindow*, std::string_view identifier) = 0;

  // The window was asked to close (delete-event). Returns true when the
  // display system dealt with it and the application goes on: a layer
  // surface is closed by the compositor alone, when its output goes away,
  // and comes back on an output that is there.
  virtual bool on_close_request(GtkWindow*) { return false; }
};

// Picks the display system for this session, says on standard error which
// one and why, and returns it.
std::unique_ptr<DisplaySystem> choose_display_system();

// X11, on an X server (`native`) or through XWayland.
std::unique_ptr<DisplaySystem> make_x11_display(bool native);

// A native Wayland client on a compositor with wlr-layer-shell.
std::unique_ptr<DisplaySystem> make_wayland_display();

// What the Wayland compositor named by WAYLAND_DISPLAY offers, from a
// quick look at its registry; `what` says what was found, for the message.
enum class WaylandSession { none, without_layer_shell, with_layer_shell };
WaylandSession probe_wayland(std::string& what);

// `region` in pixels of a `width` x `height` surface at `scale` pixels per
// logical unit, as a toolkit region (the caller destroys it).
cairo_region_t* region_in_pixels(const InputRegion& region, double scale, int width, int height);

}  // namespace appshell::platform
