// Wayland under the shared GTK back end: a layer surface over the whole
// output, on compositors that offer wlr-layer-shell (sway, KDE Plasma,
// Hyprland, ...), through gtk-layer-shell.
//
// - The surface sits in the overlay layer, anchored to all four edges of
//   its output with an exclusive zone of -1: it covers the output, panels
//   included, and pushes nothing aside. The page lays itself out over it.
// - The input region is the page's, in surface (logical) coordinates.
//   GTK 3 sends a new input region to the compositor only with the
//   window's next frame, while GDK hit-tests against its new copy at once,
//   so presses in between would be lost; the region therefore also goes
//   straight to the wl_surface with a commit of its own (no repaint).
// - The keyboard: a layer surface that may take keys takes them on sway as
//   soon as it maps and keeps them. So the surface asks for none at start,
//   asks for the keys once the user presses a button on the ring or its
//   controls, and gives them back when the pointer leaves the surface's
//   input region: typing in other applications is never captured.
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "appshell/glib_holders.h"
#include "appshell/gtk_display.h"

namespace appshell::platform {
namespace {

// Owning holders for what the client makes and must give back.
template <class T, auto destroy>
struct Destroy {
  void operator()(T* object) const { destroy(object); }
};
using WlDisplay = std::unique_ptr<wl_display, Destroy<wl_display, wl_display_disconnect>>;
using WlRegistry = std::unique_ptr<wl_registry, Destroy<wl_registry, wl_registry_destroy>>;
using WlRegion = std::unique_ptr<wl_region, Destroy<wl_region, wl_region_destroy>>;
using CairoRegion = std::unique_ptr<cairo_region_t, Destroy<cairo_region_t, cairo_region_destroy>>;

}  // namespace

WaylandSession probe_wayland(std::string& what) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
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
  static const wl_registry_listener listener{
      [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  const WlRegistry registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &listener, &layer_shell);
  if (wl_display_roundtrip(display.get()) < 0) {
    what = "the Wayland compositor at '" + std::string(name) + "' did not answer";
    return WaylandSession::none;
  }
  what = "the Wayland compositor at '" + std::string(name) + "' " +
         (layer_shell ? "offers layer-shell" : "offers no layer-shell");
  return layer_shell ? WaylandSession::with_layer_shell : WaylandSession::without_layer_shell;
}

namespace {

class WaylandDisplay final : public DisplaySystem {
 public:
  void select_gdk_backend() override { gdk_set_allowed_backends("wayland"); }

  std::string describe_open_failure() const override {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return "cannot open Wayland display '" + std::string(name ? name : "") + "'";
  }

  void place(GtkWindow* window, const WindowConfig& wc) override {
    gtk_layer_init_for_window(window);
    // The namespace tells the compositor's rules what the surface is: the
    // program's name ("glowhalo").
    const char* name = g_get_prgname();
    gtk_layer_set_namespace(window, name && *name ? name : "glowhalo");
    gtk_layer_set_layer(window, wc.always_on_bottom ? GTK_LAYER_SHELL_LAYER_BACKGROUND
                                                    : wc.always_on_top ? GTK_LAYER_SHELL_LAYER_OVERLAY
                                                                       : GTK_LAYER_SHELL_LAYER_TOP);
    for (GtkLayerShellEdge edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                                   GTK_LAYER_SHELL_EDGE_BOTTOM})
      gtk_layer_set_anchor(window, edge, TRUE);
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    keyboard_ = false;
    // A new wl_surface (the window shown again after its output went away)
    // starts with no input region, which takes all input: the region goes
    // to every new surface.
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                       auto* display = static_cast<WaylandDisplay*>(self);
                       display->send_region(GTK_WINDOW(widget));
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                       auto* display = static_cast<WaylandDisplay*>(self);
                       // Mapped again by now (moved to another output): the
                       // new surface asks for the keys as the old one did.
                       if (!gtk_widget_get_mapped(widget)) display->keyboard_ = false;
                       return FALSE;
                     }),
                     this);
  }

  bool page_places_window() const override { return false; }

  // gtk-layer-shell maps the surface again on the new output.
  bool set_monitor(GtkWindow* window, GdkMonitor* monitor) override {
    if (gtk_layer_get_monitor(window) == monitor) return false;
    gtk_layer_set_monitor(window, monitor);
    return gtk_widget_get_mapped(GTK_WIDGET(window));
  }
  bool can_shape_input() const override { return true; }

  void apply_input_region(GtkWindow* window, const InputRegion* region) override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    CairoRegion shape;  // nullptr: the whole surface
    if (region) {
      // Surface coordinates are logical units: scale 1, whatever the
      // output's scale.
      shape.reset(region_in_pixels(*region, 1.0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)));
    }
    if (shape_ && shape && cairo_region_equal(shape_.get(), shape.get())) return;
    shape_ = std::move(shape);
    whole_ = !shape_;
    g_debug("input region: %s of the %dx%d surface",
            whole_ ? "all" : (std::to_string(cairo_region_num_rectangles(shape_.get())) + " rectangles").c_str(),
            gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    // GDK's own copy, which it hit-tests against and sends with its next
    // frame...
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), shape_.get());
    // ...and the compositor's, now.
    send_region(window);
  }

  void on_press(GtkWindow* window) override {
    if (keyboard_) return;
    keyboard_ = true;
    // Exclusive: the compositor gives the keys at once, without waiting
    // for another click; they come back when the pointer leaves.
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    commit(window);
  }

  void on_leave(GtkWindow* window) override {
    if (!keyboard_) return;
    // A crossing inside the window (into the web view's own window) is no
    // leaving: look, once GDK has handled the event, whether the pointer
    // is still over the surface.
    if (!leave_check_) {
      leave_window_ = window;
      leave_check_.idle([this] { give_back_keyboard_if_away(leave_window_); });
    }
  }

  bool on_close_request(GtkWindow* window) override {
    // Only the compositor closes a layer surface, when its output went
    // away: the window comes back on an output that is there, now or once
    // one is plugged in. GTK makes a new surface when it shows the window
    // again, and the region goes to it on the way (map-event).
    gtk_widget_hide(GTK_WIDGET(window));
    closed_window_ = window;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (gdk_display_get_n_monitors(display) > 0) {
      show_again();
    } else if (!monitor_added_) {
      monitor_added_ = glib::connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer self) {
                                       static_cast<WaylandDisplay*>(self)->show_again();
                                     }),
                                     this);
    }
    return true;
  }

 private:
  // Shows the closed window again once the loop is idle: the compositor
  // may still be handling the output's removal.
  void show_again() {
    monitor_added_.reset();
    if (show_again_) return;
    show_again_.idle([this] {
      if (closed_window_ && GTK_IS_WINDOW(closed_window_)) {
        std::fprintf(stderr, "GlowHalo: the compositor closed the overlay (its output went away); shown again\n");
        gtk_widget_show(GTK_WIDGET(closed_window_));
      }
      closed_window_ = nullptr;
    });
  }

  void give_back_keyboard_if_away(GtkWindow* window) {
    if (!keyboard_ || !GTK_IS_WINDOW(window)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* under = pointer ? gdk_device_get_window_at_position(pointer, nullptr, nullptr) : nullptr;
    if (under && gdk_window_get_toplevel(under) == gtk_widget_get_window(GTK_WIDGET(window))) return;
    keyboard_ = false;
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    commit(window);
  }

  // Sends the current input region straight to the window's wl_surface
  // and commits it. Before the surface exists (or before its first frame)
  // GDK's copy goes with that first frame.
  void send_region(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk);
    if (!surface) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    if (whole_) {
      wl_surface_set_input_region(surface, nullptr);
    } else {
      const WlRegion region(wl_compositor_create_region(gdk_wayland_display_get_wl_compositor(display)));
      if (shape_) {
        const int n = cairo_region_num_rectangles(shape_.get());
        for (int i = 0; i < n; ++i) {
          cairo_rectangle_int_t r;
          cairo_region_get_rectangle(shape_.get(), i, &r);
          wl_region_add(region.get(), r.x, r.y, r.width, r.height);
        }
      }
      wl_surface_set_input_region(surface, region.get());
    }
    wl_surface_commit(surface);
    wl_display_flush(gdk_wayland_display_get_wl_display(display));
  }

  // Commits the surface so that a changed layer-surface state (the
  // keyboard mode) takes effect now rather than with the next frame.
  static void commit(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    if (wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk)) {
      wl_surface_commit(surface);
      wl_display_flush(gdk_wayland_display_get_wl_display(gdk_window_get_display(gdk)));
    }
  }

  CairoRegion shape_;  // the region applied; nullptr with whole_ or before any
  bool whole_ = false;
  bool keyboard_ = false;  // whether the surface asks for the keys
  glib::Source leave_check_;
  GtkWindow* leave_window_ = nullptr;
  GtkWindow* closed_window_ = nullptr;  // closed by the compositor, to be shown again
  glib::Source show_again_;
  glib::Signal monitor_added_;
};

}  // namespace

std::unique_ptr<DisplaySystem> make_wayland_display() { return std::make_unique<WaylandDisplay>(); }

}  // namespace appshell::platform
