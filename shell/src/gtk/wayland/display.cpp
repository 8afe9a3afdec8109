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
//   input region: typing in other applications is never captured. Where
//   the compositor keeps the focus on the surface all the same (KWin), the
//   surface is made anew, and the focus goes back to the window that had
//   it (layer-keyboard-handoff).
// - Outputs that go away: a layer surface lives on one output. When that
//   output goes away the surface is put back on an output that is there
//   (or on the next one plugged in): a new surface, made by hiding the
//   window and showing it again. Some compositors say so by closing the
//   surface (`closed`, sway 1.7); others only remove the output's global
//   (sway 1.10), which GDK reports as "monitor-removed". Both are followed.
//   A surface that asked for no output asks for the one it is shown on
//   (layer-output-held): gtk-layer-shell 0.10 would make it anew whenever
//   any output comes or goes.
// - The compositor going away: GDK's Wayland back end ends the process
//   with status 1 and a message of its own when it next reads or writes on
//   the connection. A source of higher priority than GDK's looks at the
//   connection first, and ends the process as X11 does (watch_connection);
//   the page's web process, whose GDK has a connection of its own, keeps
//   quiet (web_process.c).
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/owned.h"
#include "core/say.h"
#include "core/workarounds.h"
#include "glib/holders.h"
#include "gtk/display.h"
#include "gtk/kwin_capture.h"
#include "gtk/monitors.h"
#include "gtk/wayland/connection_watch.h"

namespace appshell::platform {
namespace {

// Owning holders for what the client makes and must give back.
using WlRegion = Owned<wl_region, wl_region_destroy>;
using CairoRegion = Owned<cairo_region_t, cairo_region_destroy>;

// How long after the keys were given back the ring's surface is made anew
// where the compositor kept the focus on it (layer-keyboard-handoff).
constexpr guint kHandOffSettleMs = 150;

class WaylandDisplay final : public DisplaySystem {
 public:
  void select_gdk_backend() override { gdk_set_allowed_backends("wayland"); }

  std::string describe_open_failure() const override {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return "cannot open Wayland display '" + std::string(name ? name : "") + "'";
  }

  void watch_connection(int exit_status) override {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!GDK_IS_WAYLAND_DISPLAY(gdk)) return;
    watch_ = watch_wayland_connection(gdk_wayland_display_get_wl_display(gdk), exit_status);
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
                       display->output_ = nullptr;
                       return FALSE;
                     }),
                     this);
    // The output the surface is on, as GDK last saw it: looked at after
    // each frame (a new surface's output is known once it has shown one).
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       auto* display = static_cast<WaylandDisplay*>(self);
                       GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
                       display->after_paint_ = glib::connect(clock, "after-paint", G_CALLBACK(on_after_paint), self);
                     }),
                     this);
    window_ = window;
    monitor_removed_ = glib::connect(gtk_widget_get_display(GTK_WIDGET(window)), "monitor-removed",
                                     G_CALLBACK(on_monitor_removed), this);
    monitors_changed_ = glib::connect(gtk_widget_get_screen(GTK_WIDGET(window)), "monitors-changed",
                                      G_CALLBACK(on_monitors_changed), this);
  }

  bool page_places_window() const override { return false; }

  // gtk-layer-shell maps the surface again on the new output.
  bool set_monitor(GtkWindow* window, GdkMonitor* monitor) override {
    held_output_ = false;  // asked for now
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
    // A hand-off waiting to be made would take the keys from the ring
    // again: it is not made.
    cancel_hand_off();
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

  void on_hide(GtkWindow* window) override {
    if (closed_window_ != window) return;
    // Hidden while waiting for an output: it stays hidden, and showing it
    // makes a new surface on an output that is there.
    g_debug("the overlay was hidden while its output was away: it stays hidden");
    closed_window_ = nullptr;
    monitor_added_.reset();
    show_again_.reset();
  }

  // KWin 6.6 and later keep a window out of capture through a script of
  // GlowHalo's (kwin_capture.h); the other compositors offer no way.
  void keep_out_of_capture(GtkWindow*, std::string_view identifier) override {
    capture_ = KWinCaptureExclusion::start(identifier);
  }

  bool on_close_request(GtkWindow* window) override {
    // Only the compositor closes a layer surface, when its output went
    // away.
    put_back(window);
    return true;
  }

 private:
  std::unique_ptr<KWinCaptureExclusion> capture_;

  static void on_after_paint(GdkFrameClock*, gpointer self) { static_cast<WaylandDisplay*>(self)->note_output(); }

  // An output was added, moved or changed its mode. Where outputs overlap,
  // which one the surface is on may have changed without a new frame (a
  // still ring paints none). One that went away is left to
  // on_monitor_removed, which needs to know the surface was on it.
  static void on_monitors_changed(GdkScreen*, gpointer self) {
    auto* display = static_cast<WaylandDisplay*>(self);
    GdkMonitor* last = display->output_.get();
    if (last && monitor_index(gdk_monitor_get_display(last), last) < 0) return;
    display->note_output();
  }

  void note_output() {
    GtkWidget* widget = window_ ? GTK_WIDGET(window_.get()) : nullptr;
    if (!widget || !gtk_widget_get_mapped(widget)) return;
    GdkMonitor* on = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gtk_widget_get_window(widget));
    if (on != output_.get()) {
      output_ = on;
      g_debug("the overlay is on output %s", output_name(gtk_widget_get_display(widget), on).c_str());
    }
    if (on && !gtk_layer_get_monitor(window_.get()) && workaround_on(Workaround::layer_output_held) &&
        gtk_layer_get_major_version() == 0 && gtk_layer_get_minor_version() >= 10)
      hold_output(on);
  }

  // Workaround `layer-output-held` (gtk-layer-shell 0.10.1, seen with sway 1.12)
  //   gtk-layer-shell makes a layer surface that asked for no output anew
  //   whenever an output is added or removed, whichever it is: the old
  //   surface goes, and the new one shows some 10 to 20 ms later. Without
  //   this, a press on the ring in that time (just after the user plugs
  //   or unplugs a monitor, any monitor) reaches the window beneath.
  //   So once the surface is seen on an output, it asks for that one (a
  //   new surface, at once: the ring has not been drawn yet, or is drawn
  //   again within a frame); an output asked for is left alone when others
  //   come and go. The output held this way is nobody's choice: when it
  //   goes away the window is put back as for one the compositor chose.
  //   Shown by: tests/e2e/wayland-sway.test.mjs (unplugging another output,
  //   nested sway, with gtk-layer-shell 0.10).
  //   Off for one run: GLOWHALO_WORKAROUNDS=-layer-output-held
  void hold_output(GdkMonitor* on) {
    g_debug("workaround layer-output-held: the overlay asks for output %s",
            output_name(gtk_widget_get_display(GTK_WIDGET(window_.get())), on).c_str());
    gtk_layer_set_monitor(window_.get(), on);
    held_output_ = true;
  }

  // The output's connector name, for diagnostics.
  static std::string output_name(GdkDisplay* display, GdkMonitor* monitor) {
    if (const int index = monitor_index(display, monitor); index >= 0) return monitor_name(display, index);
    return monitor ? "(one no longer listed)" : "(unknown)";
  }

  // An output went away. A compositor that does not close the layer
  // surface on it leaves the surface on no output at all: shown nowhere,
  // taking nothing. So when it was the surface's output (or the surface's
  // output is not known yet), the window is put back on one that is there.
  static void on_monitor_removed(GdkDisplay*, GdkMonitor* gone, gpointer self) {
    auto* display = static_cast<WaylandDisplay*>(self);
    GtkWindow* window = display->window_.get();
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window)) || display->closed_window_) return;
    // The output asked for, where one was; else the one the surface was seen on.
    GdkMonitor* on = gtk_layer_get_monitor(window);
    if (!on) on = display->output_.get();
    g_debug("an output went away; the overlay is on %s", output_name(gtk_widget_get_display(GTK_WIDGET(window)), on).c_str());
    if (on && on != gone) return;
    g_debug("the overlay's output went away");
    display->put_back(window, gone);
  }

  // The window's surface lost its output: a new surface (GTK makes one when
  // it shows the window again, and the region goes to it on the way,
  // map-event) on an output that is there, now or once one is plugged in.
  void put_back(GtkWindow* window, GdkMonitor* gone = nullptr) {
    gtk_widget_hide(GTK_WIDGET(window));
    closed_window_ = window;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // An output asked for that is gone is asked for no more: the new surface
    // goes where the compositor puts it (the window then hears from the
    // screen that its monitor went away, and takes the primary one).
    // The window says so itself then, once: no second message here.
    // (One held here, not asked for by the page, was nobody's choice.)
    chosen_output_gone_ = false;
    if (GdkMonitor* asked = gtk_layer_get_monitor(window); asked && (asked == gone || monitor_index(display, asked) < 0)) {
      gtk_layer_set_monitor(window, nullptr);
      chosen_output_gone_ = !held_output_;
      held_output_ = false;
    }
    if (gdk_display_get_n_monitors(display) > 0) {
      show_again();
    } else if (!monitor_added_) {
      monitor_added_ = glib::connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer self) {
                                       static_cast<WaylandDisplay*>(self)->show_again();
                                     }),
                                     this);
    }
  }

  // Shows the closed window again once the loop is idle: the compositor
  // may still be handling the output's removal.
  void show_again() {
    monitor_added_.reset();
    if (show_again_) return;
    show_again_.idle([this] {
      if (closed_window_ && GTK_IS_WINDOW(closed_window_)) {
        if (chosen_output_gone_)
          g_debug("the chosen output went away; the overlay is shown again on an output that is there");
        else
          say("the overlay's output went away; shown again on an output that is there");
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
    if (workaround_on(Workaround::layer_keyboard_handoff)) check_keyboard_left();
  }

  // Once the compositor has taken the change, and GTK the focus events it
  // sent back: is the focus still on the ring? Then hand it off. A moment
  // later, not at once: the hand-off's new surface would cut off input the
  // page was sent before the pointer left (a drag's last moves and its
  // release, when the input region lagged behind the ring).
  void check_keyboard_left() {
    GtkWindow* window = window_.get();
    if (!window) return;
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
    focus_check_.timeout(kHandOffSettleMs, [this] {
      GtkWindow* ring = window_.get();
      if (keyboard_ || !ring || !gtk_window_has_toplevel_focus(ring)) return;
      hand_off_keyboard(ring);
    });
  }

  // Workaround `layer-keyboard-handoff` (KWin 5.27, 6.3 and 6.7)
  //   KWin keeps the keyboard focus on a layer surface that no longer asks
  //   for the keys, until another window is activated: without this, keys
  //   typed with the pointer far from the ring, meant for the application
  //   the user works in, go on acting on the ring (a `+` grows it) until
  //   the user clicks that application.
  //   KWin activates the window that had the focus before when the active
  //   one goes away. So the ring's surface goes, and a new one, asking for
  //   no keys, is made on the same output (GTK hides the window and shows
  //   it again; KWin shows the new surface some 10 ms later, within a
  //   frame), kHandOffSettleMs after the keys were given back. A second surface of a moment, taking the focus and going,
  //   no longer does since KWin 6.7: KWin then gives the focus back to the
  //   ring, which asks for no keys, so no window has them at all.
  //   Done only where the focus stayed (not on sway, which takes it away
  //   itself).
  //   Shown by: tests/e2e/wayland-kwin.test.mjs (keys after the pointer
  //   left the ring).
  //   Off for one run: GLOWHALO_WORKAROUNDS=-layer-keyboard-handoff
  void hand_off_keyboard(GtkWindow* ring) {
    g_debug("workaround layer-keyboard-handoff: the compositor kept the keyboard on the overlay: its surface is made anew");
    GtkWidget* widget = GTK_WIDGET(ring);
    // Where no output was asked for, the compositor would put the new
    // surface on one of its choosing (KWin: the one with the pointer,
    // which may just have crossed to another): it is held where it is.
    GdkMonitor* on = output_.get();
    gtk_widget_hide(widget);
    if (!gtk_layer_get_monitor(ring) && on) {
      gtk_layer_set_monitor(ring, on);
      held_output_ = true;
    }
    gtk_widget_show(widget);
  }

  void cancel_hand_off() { focus_check_.reset(); }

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
  glib::Source focus_check_;
  bool held_output_ = false;  // the output asked for was asked for here (hand-off, layer-output-held), not by the page
  GtkWindow* leave_window_ = nullptr;
  glib::Weak<GtkWindow> window_;
  glib::Weak<GdkMonitor> output_;       // the output the surface was last seen on
  GtkWindow* closed_window_ = nullptr;  // its output went away: to be shown again
  glib::Source show_again_;
  bool chosen_output_gone_ = false;  // the output asked for is the one that went away
  glib::Signal monitor_added_, monitor_removed_, monitors_changed_, after_paint_;
  WaylandConnectionWatch watch_;  // the connection to the compositor (watch_connection)
};

}  // namespace

std::unique_ptr<DisplaySystem> make_wayland_display() { return std::make_unique<WaylandDisplay>(); }

}  // namespace appshell::platform
