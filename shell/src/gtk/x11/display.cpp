// X11 under the shared GTK back end, on an X server or through XWayland:
// window-manager hints keep the window above the others and out of the
// taskbar, and the input region is the window's X input shape, in device
// pixels (kept in force under XWayland by xwayland.cpp).
#include "core/exit_status.h"
#include "core/say.h"
#include "core/workarounds.h"
#include "gtk/display.h"
#include "gtk/kwin_capture.h"
#include "gtk/x11/overlay.h"
#include "gtk/x11/shape.h"
#include "gtk/x11/xwayland.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace appshell::platform {
namespace {

int lost_display_status = 1;

// Xlib calls this when the connection to the X server breaks (the server
// ended, the socket closed); the process cannot go on without it. GDK's own
// handler would end with status 1.
int on_display_lost(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  say("lost the connection to X display '%s'", name ? name : "(unknown)");
  // At once: GTK's and Xlib's exit handlers would use the lost connection.
  end_process(lost_display_status, Ending::at_once);
}

// Workaround `frame-memory` (cairo 1.16 with GTK 3.24 on X11)
//   GTK puts each frame on the window through cairo, which hands the page's
//   pixels to the X server in shared memory: a 32 MiB pool, cut into blocks
//   as large as the frame. A block is taken again only once the client has
//   heard that the server is done with it, and nothing asks while frames
//   follow each other; so fast resizing spreads the frames over the whole
//   pool, and every page of it touched stays in this process's memory. A
//   round trip before each frame lets it take the block of the one before.
//   By then the server has mostly drawn that one, so the wait does not show
//   (a round trip right after each frame would delay the ring on screen).
//   Shown by: bench `resize-mem` (the app's own process) and `lag`.
//   Off for one run: GLOWHALO_WORKAROUNDS=-frame-memory
void reuse_frame_memory(GtkWidget* widget, gpointer) {
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
  g_signal_connect_object(
      clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, GtkWidget* widget) {
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) XSync(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), False);
      }),
      widget, G_CONNECT_DEFAULT);
}

class X11Display final : public DisplaySystem {
 public:
  explicit X11Display(bool native) : xwayland_(!native), overlay_(native) {}

  void select_gdk_backend() override {
    gdk_set_allowed_backends("x11");
    // Workaround `xwayland-core-wheel` (GTK 3.24 through XWayland 22)
    //   GTK takes the first wheel notch after the pointer comes over the
    //   window as the starting point of the wheel's smooth scrolling, a
    //   scroll of nothing: the ring would ignore the user's first notch.
    //   The core pointer's events count every notch.
    //   Shown by: tests/e2e/wayland-mutter.test.mjs (the wheel case).
    //   Off for one run: GLOWHALO_WORKAROUNDS=-xwayland-core-wheel, or set
    //   GDK_CORE_DEVICE_EVENTS yourself.
    if (xwayland_ && workaround_on(Workaround::xwayland_core_wheel) && !g_getenv("GDK_CORE_DEVICE_EVENTS")) {
      g_setenv("GDK_CORE_DEVICE_EVENTS", "1", FALSE);
      g_debug("workaround xwayland-core-wheel: GDK_CORE_DEVICE_EVENTS=1");
    }
  }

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
    gtk_window_set_keep_above(window, wc.always_on_top);
    gtk_window_set_keep_below(window, wc.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, wc.skip_taskbar);
    if (wc.visible_on_all_workspaces) gtk_window_stick(window);
    overlay_.place(window, wc);
    if (workaround_on(Workaround::frame_memory))  // placed before it is realized
      g_signal_connect(window, "realize", G_CALLBACK(reuse_frame_memory), nullptr);
    if (xwayland_ && workaround_on(Workaround::xwayland_shape_keeper)) keeper_.attach(window);
    if (xwayland_ && workaround_on(Workaround::xwayland_resize_after_map)) resize_after_map_.attach(window);
  }

  // Under XWayland the window covers the monitor by itself: the compositor
  // places X windows in its own space.
  bool page_places_window() const override { return !xwayland_; }
  bool can_shape_input() const override { return true; }

  void apply_input_region(GtkWindow* window, const InputRegion* region) override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    overlay_.apply_visible_shape();  // clipped to the window's size, like the input shape
    InputShape shape;
    shape.whole = !region;
    if (region) shape.rects = device_rectangles(gdk, *region);
    // The same shape again would only wake the window manager and the
    // compositor.
    if (applied_ && same_shape(shape, shape_)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    set_shape(x, GDK_WINDOW_XID(gdk), ShapeInput, shape.whole ? nullptr : &shape.rects);
    XFlush(x);
    const int scale = gdk_window_get_scale_factor(gdk);
    g_debug("input shape: %s of the %dx%d pixel window",
            shape.whole ? "all" : (std::to_string(shape.rects.size()) + " rectangles").c_str(),
            gdk_window_get_width(gdk) * scale, gdk_window_get_height(gdk) * scale);
    applied_ = true;
    shape_ = std::move(shape);
    if (xwayland_) {
      keeper_.shape_set(shape_);
      resize_after_map_.shape_set();
    }
    overlay_.on_input_shape_set();
  }

  void set_visible_region(GtkWindow*, const InputRegion& region) override { overlay_.set_visible_region(region); }
  void on_press(GtkWindow*) override { overlay_.on_press(); }
  void on_leave(GtkWindow*) override { overlay_.on_leave(); }

  // On an X server every client may read the whole screen: no window can
  // be kept out of it. Through XWayland the compositor captures, and
  // KWin 6.6 and later keep a window out through a script of GlowHalo's
  // (kwin_capture.h).
  void keep_out_of_capture(GtkWindow*, std::string_view identifier) override {
    if (xwayland_) {
      capture_ = KWinCaptureExclusion::start(identifier);
      return;
    }
    say("%s", capture_no_way_line("on X11 every program may read the whole screen, and no window manager can keep a "
                                  "window out of it")
                  .c_str());
  }

 private:
  bool xwayland_;
  X11Overlay overlay_;
  XwaylandShapeKeeper keeper_;
  XwaylandResizeAfterMap resize_after_map_;
  std::unique_ptr<KWinCaptureExclusion> capture_;
  // The input shape last applied.
  bool applied_ = false;
  InputShape shape_;
};

}  // namespace

std::unique_ptr<DisplaySystem> make_x11_display(bool shaped) { return std::make_unique<X11Display>(shaped); }

}  // namespace appshell::platform
