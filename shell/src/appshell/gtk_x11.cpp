// X11 under the shared GTK back end: window-manager hints keep the window
// above the others and out of the taskbar, and the input region is the
// window's X input shape, in device pixels.
#include "appshell/gtk_display.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <unistd.h>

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
  explicit X11Display(bool shaped) : shaped_(shaped) {}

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
    gtk_window_set_keep_above(window, wc.always_on_top);
    gtk_window_set_keep_below(window, wc.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, wc.skip_taskbar);
    if (wc.visible_on_all_workspaces) gtk_window_stick(window);
  }

  bool page_places_window() const override { return true; }
  bool can_shape_input() const override { return true; }

  void apply_input_region(GtkWindow* window, const InputRegion* region) override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (!region && shaped_) {
      XShapeCombineMask(x, xid, ShapeInput, 0, 0, None, ShapeSet);
      XFlush(x);
      return;
    }
    std::vector<XRectangle> rects;
    if (region && shaped_) {
      const int scale = gdk_window_get_scale_factor(gdk);
      cairo_region_t* pixels = region_in_pixels(*region, scale, gdk_window_get_width(gdk) * scale,
                                                gdk_window_get_height(gdk) * scale);
      const int n = cairo_region_num_rectangles(pixels);
      rects.reserve(std::size_t(n));
      for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(pixels, i, &r);
        rects.push_back(XRectangle{short(r.x), short(r.y), static_cast<unsigned short>(r.width),
                                   static_cast<unsigned short>(r.height)});
      }
      cairo_region_destroy(pixels);
    }
    // cairo hands the rectangles out in rows, top to bottom, left to right.
    XShapeCombineRectangles(x, xid, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
    XFlush(x);
  }

 private:
  bool shaped_;
};

}  // namespace

std::unique_ptr<DisplaySystem> make_x11_display(bool shaped) { return std::make_unique<X11Display>(shaped); }

}  // namespace appshell::platform
