// X11 under the shared GTK back end: window-manager hints keep the window
// above the others and out of the taskbar, and the input region is the
// window's X input shape, in device pixels.
#include "appshell/gtk_display.h"
#include "appshell/gtk_x11_overlay.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace appshell::platform {
namespace {

int lost_display_status = 1;

// Xlib calls this when the connection to the X server breaks (the server
// ended, the socket closed); the process cannot go on without it. GDK's own
// handler would end with status 1.
int on_display_lost(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  std::fprintf(stderr, "GlowHalo: lost the connection to X display '%s'\n", name ? name : "(unknown)");
  std::fflush(stderr);
  _exit(lost_display_status);
}

class X11Display final : public DisplaySystem {
 public:
  explicit X11Display(bool shaped) : shaped_(shaped), overlay_(shaped) {}
  ~X11Display() override {
    if (remap_timer_) g_source_remove(remap_timer_);
  }

  void select_gdk_backend() override { gdk_set_allowed_backends("x11"); }

  std::string describe_open_failure() const override {
    const char* display = std::getenv("DISPLAY");
    return display && *display ? "cannot open X display '" + std::string(display) + "'"
                               : std::string("cannot open an X display: DISPLAY is not set");
  }

  void watch_connection(int exit_status) override {
    lost_display_status = exit_status;
    XSetIOErrorHandler(on_display_lost);
  }

  void place(GtkWindow* window, const WindowConfig& wc) override {
    config_ = &wc;
    ask_states(window, wc);
    if (!shaped_) {
      // Through XWayland, mutter (43) let an X window with an empty input
      // shape take every click after the first map of a window holding a
      // web view, and again after the window had the keyboard focus and
      // lost it; a window mapped anew, without the focus, let every click
      // through. So: the empty shape is in place before the window maps
      // (given to GTK, which applies it when it creates the X window), the
      // window is shown a second time right after it first appears (and
      // takes the focus, so that the keys work), and once the focus goes
      // elsewhere it is shown anew without taking the focus again.
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window), none);
      cairo_region_destroy(none);
      window_ = window;
      g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
      g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* display = static_cast<X11Display*>(self);
                         if (display->maps_++ == 0) display->remap_later(true);
                         return FALSE;
                       }),
                       this);
      g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* display = static_cast<X11Display*>(self);
                         if (display->maps_ >= 2 && !display->focus_given_up_) {
                           display->focus_given_up_ = true;
                           display->remap_later(false);
                         }
                         return FALSE;
                       }),
                       this);
    }
    overlay_.place(window, wc);
  }

  bool page_places_window() const override { return shaped_; }
  bool can_shape_input() const override { return true; }
  std::string pointer_refused() const override {
    if (shaped_) return {};
    return "X windows shaped over a Wayland compositor's own windows do not reliably let the pointer through, "
           "so here the pointer always passes through the window (use the keys; Esc quits)";
  }

  void apply_input_region(GtkWindow* window, const InputRegion* region) override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    overlay_.apply_visible_shape();  // clipped to the window's size, like the input shape
    const bool whole = !region && shaped_;
    std::vector<XRectangle> rects;
    if (region && shaped_) rects = device_rectangles(gdk, *region);
    // The same shape again would only wake the window manager and the
    // compositor.
    if (applied_ && whole == whole_ && same(rects, rects_)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (whole) {
      XShapeCombineMask(x, xid, ShapeInput, 0, 0, None, ShapeSet);
    } else {
      // cairo hands the rectangles out in rows, top to bottom, left to right.
      XShapeCombineRectangles(x, xid, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
    }
    XFlush(x);
    applied_ = true;
    whole_ = whole;
    rects_ = std::move(rects);
  }

  void set_visible_region(GtkWindow*, const InputRegion& region) override { overlay_.set_visible_region(region); }
  void on_press(GtkWindow*) override { overlay_.on_press(); }
  void on_leave(GtkWindow*) override { overlay_.on_leave(); }

 private:
  static bool same(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const XRectangle& p, const XRectangle& q) {
             return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
           });
  }

  static constexpr guint kRemapAfterMs = 50;
  static constexpr guint kRemapWaitMs = 500;
  static constexpr guint kRemapSettleMs = 100;

  static void ask_states(GtkWindow* window, const WindowConfig& wc) {
    gtk_window_set_keep_above(window, wc.always_on_top);
    gtk_window_set_keep_below(window, wc.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, wc.skip_taskbar);
    if (wc.visible_on_all_workspaces) gtk_window_stick(window);
  }

  // Hides the window after a moment and shows it again once the window
  // manager let go of it (it drops WM_STATE then; else after kRemapWaitMs
  // at most), with the focus or without.
  void remap_later(bool focus) {
    remap_focus_ = focus;
    if (remap_timer_) return;
    remap_timer_ = g_timeout_add(kRemapAfterMs, [](gpointer self) -> gboolean {
      auto* display = static_cast<X11Display*>(self);
      display->remap_timer_ = 0;
      display->hide_for_remap();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void hide_for_remap() {
    if (!window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    property_notify_ = g_signal_connect(
        window_, "property-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer self) -> gboolean {
          // The window manager drops WM_STATE first and the window's other
          // properties right after: leave it a moment for those.
          auto* display = static_cast<X11Display*>(self);
          if (event->atom == gdk_atom_intern_static_string("WM_STATE") && event->state == GDK_PROPERTY_DELETE) {
            if (display->remap_timer_) g_source_remove(display->remap_timer_);
            display->remap_timer_ = g_timeout_add(kRemapSettleMs, [](gpointer self) -> gboolean {
              auto* display = static_cast<X11Display*>(self);
              display->remap_timer_ = 0;
              display->show_again();
              return G_SOURCE_REMOVE;
            }, display);
          }
          return FALSE;
        }),
        this);
    remap_timer_ = g_timeout_add(kRemapWaitMs, [](gpointer self) -> gboolean {
      auto* display = static_cast<X11Display*>(self);
      display->remap_timer_ = 0;
      display->show_again();
      return G_SOURCE_REMOVE;
    }, this);
    gtk_widget_hide(GTK_WIDGET(window_));
  }

  void show_again() {
    if (remap_timer_) g_source_remove(remap_timer_);
    remap_timer_ = 0;
    if (window_ && property_notify_) g_signal_handler_disconnect(window_, property_notify_);
    property_notify_ = 0;
    if (!window_ || gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    // The window manager dropped the window's states with it: ask again.
    ask_states(window_, *config_);
    gtk_window_set_accept_focus(window_, remap_focus_ && config_->focusable);
    gtk_window_set_focus_on_map(window_, remap_focus_ && config_->focused);
    gtk_widget_show(GTK_WIDGET(window_));
    if (remap_focus_ && config_->focused) {
      // A fresh server time, so that focus-stealing prevention lets the
      // window have the keys it had before.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      gtk_window_present_with_time(window_, gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
    }
  }

  bool shaped_;
  X11Overlay overlay_;
  // Through XWayland: the window, how often it mapped, whether it gave up
  // the focus for good, and the pending re-map.
  const WindowConfig* config_ = nullptr;
  GtkWindow* window_ = nullptr;
  int maps_ = 0;
  bool focus_given_up_ = false;
  bool remap_focus_ = false;
  guint remap_timer_ = 0;
  gulong property_notify_ = 0;
  // The input shape last applied.
  bool applied_ = false;
  bool whole_ = false;
  std::vector<XRectangle> rects_;
};

}  // namespace

std::unique_ptr<DisplaySystem> make_x11_display(bool shaped) { return std::make_unique<X11Display>(shaped); }

}  // namespace appshell::platform
