#include "gtk/x11/xwayland.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "core/input_region.h"

namespace appshell::platform {
namespace {

// After a paint or a change of shape: the wait for more of them, the wait
// for the compositor to have read the changed shape before the frame
// follows, and the waits for it to take the frame and the pixel window.
constexpr guint kSettleMs = 40;
constexpr guint kShapeReadMs = 50;
constexpr guint kFrameTakenMs = 40;
constexpr guint kNudgeShownMs = 30;
// The whole once more after a while, should the compositor have been too
// busy to read the shape in time.
constexpr guint kConfirmMs = 400;
// After the page's first region following a map: the wait for the frames
// it brings, and the longest wait for the window manager to answer the
// shorter size before the size is given back all the same.
constexpr guint kBeforeResizeMs = 100;
// ...and this long after the map in any case (the page may declare
// nothing new: shown again with the region it had).
constexpr guint kWithoutRegionMs = 1000;
constexpr guint kShrunkAnswerMs = 500;
// Once the shorter size is answered, the time for a frame at that size to
// reach the compositor: the size change it sees is what counts.
constexpr guint kShrunkFrameMs = 150;

}  // namespace

XwaylandShapeKeeper::~XwaylandShapeKeeper() {
  if (root_) gdk_window_remove_filter(root_, on_root_event, this);
}

void XwaylandShapeKeeper::attach(GtkWindow* window) {
  window_ = window;
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
}

void XwaylandShapeKeeper::on_realize(GtkWidget* widget, gpointer self) {
  auto* keeper = static_cast<XwaylandShapeKeeper*>(self);
  if (keeper->clock_) return;
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
  if (!clock) return;
  keeper->clock_ = clock;
  keeper->watch_root(gtk_widget_get_window(widget));
  keeper->before_paint_ = glib::connect(clock, "before-paint", G_CALLBACK(on_before_paint), self);
  keeper->after_paint_ = glib::connect(clock, "after-paint", G_CALLBACK(on_after_paint), self);
}

// The frame about to be painted goes to the compositor with a changed
// shape before it: most frames then keep the shape in force by themselves.
void XwaylandShapeKeeper::on_before_paint(GdkFrameClock*, gpointer self) {
  auto* keeper = static_cast<XwaylandShapeKeeper*>(self);
  // No round trip: the frame's drawing goes out after it on the same
  // connection, so XWayland reports the change first all the same.
  if (keeper->shape_known_) keeper->send_shape(!keeper->twin_sent_, false);
}

// The pointer moving where no X window takes it reaches the root window
// only when mutter handed XWayland the pointer over the window outside its
// input shape: the shape is not in force, so it is put in force again.
// Where mutter keeps the shape, XWayland does not even see the pointer
// there, so nothing comes.
void XwaylandShapeKeeper::watch_root(GdkWindow* gdk) {
  root_ = gdk_screen_get_root_window(gdk_window_get_screen(gdk));
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(x, GDK_WINDOW_XID(root_), &attrs)) return;
  XSelectInput(x, GDK_WINDOW_XID(root_), attrs.your_event_mask | PointerMotionMask);
  gdk_window_add_filter(root_, on_root_event, this);
}

GdkFilterReturn XwaylandShapeKeeper::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* keeper = static_cast<XwaylandShapeKeeper*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == MotionNotify && keeper->root_ && event->xmotion.window == GDK_WINDOW_XID(keeper->root_))
    keeper->changed();
  return GDK_FILTER_CONTINUE;
}

void XwaylandShapeKeeper::on_after_paint(GdkFrameClock*, gpointer self) {
  static_cast<XwaylandShapeKeeper*>(self)->changed();
}

void XwaylandShapeKeeper::shape_set(const InputShape& shape) {
  if (!window_) return;  // not attached: the workaround is off
  shape_ = shape;
  shape_known_ = true;
  twin_sent_ = false;
  changed();
}

GdkWindow* XwaylandShapeKeeper::gdk_window() const {
  return window_ ? gtk_widget_get_window(GTK_WIDGET(window_.get())) : nullptr;
}

void XwaylandShapeKeeper::changed() {
  if (!shape_known_) return;
  if (step_ != Step::at_rest) {
    changed_again_ = true;
    return;
  }
  start(kSettleMs);
  confirm_ = true;
}

void XwaylandShapeKeeper::start(guint after_ms) {
  changed_again_ = false;
  then(Step::toggle_shape, after_ms);
}

void XwaylandShapeKeeper::then(Step step, guint after_ms) {
  step_ = step;
  timer_.timeout(after_ms, [this] { take_step(); });
}

void XwaylandShapeKeeper::take_step() {
  switch (step_) {
    case Step::at_rest:
      return;
    case Step::toggle_shape:
      send_shape(!twin_sent_, true);
      return then(Step::send_frame, kShapeReadMs);
    case Step::send_frame:
      send_unchanged_frame();
      return then(Step::show_nudge, kFrameTakenMs);
    case Step::show_nudge:
      show_nudge(true);
      return then(Step::hide_nudge_and_end, kNudgeShownMs);
    case Step::hide_nudge_and_end:
      show_nudge(false);
      return end_round();
  }
}

// Once more when the window changed meanwhile, or to leave a twin that has
// a pixel more than the shape; else once more a while later.
void XwaylandShapeKeeper::end_round() {
  step_ = Step::at_rest;
  if (changed_again_) {
    changed();
  } else if (twin_sent_ && twin_adds_) {
    start(0);
  } else if (confirm_) {
    confirm_ = false;
    start(kConfirmMs);
  }
}

void XwaylandShapeKeeper::send_shape(bool twin, bool wait) {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  if (!twin) {
    set_shape(x, xid, ShapeInput, shape_.whole ? nullptr : &shape_.rects);
  } else {
    const int scale = gdk_window_get_scale_factor(gdk);
    const std::vector<XRectangle> rects =
        x_rectangles(twin_pixels(pixel_rects(shape_.rects), shape_.whole, gdk_window_get_width(gdk) * scale,
                                 gdk_window_get_height(gdk) * scale, twin_adds_));
    set_shape(x, xid, ShapeInput, &rects, false);
  }
  twin_sent_ = twin;
  // With `wait`, XWayland has told the window manager of the change once
  // this returns, and the wait for it to read the shape starts from there.
  if (wait) XSync(x, False);
  else XFlush(x);
}

void XwaylandShapeKeeper::send_unchanged_frame() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  const int scale = gdk_window_get_scale_factor(gdk);
  const int right = gdk_window_get_width(gdk) * scale - 1, bottom = gdk_window_get_height(gdk) * scale - 1;
  if (right < 0 || bottom < 0) return;
  // The bottom-right pixel copied onto itself; no exposure events, which
  // would have the window paint again.
  XGCValues values{};
  values.graphics_exposures = False;
  GC gc = XCreateGC(x, xid, GCGraphicsExposures, &values);
  XCopyArea(x, xid, xid, gc, right, bottom, 1, 1, right, bottom);
  XFreeGC(x, gc);
  XFlush(x);
}

void XwaylandShapeKeeper::show_nudge(bool show) {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  if (!nudge_) {
    if (!show) return;
    GdkScreen* screen = gdk_window_get_screen(gdk);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    GdkWindowAttr attr{};
    attr.window_type = GDK_WINDOW_TEMP;  // override-redirect: no window manager decides about it
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.x = x + gdk_window_get_width(gdk) - 1;
    attr.y = y + gdk_window_get_height(gdk) - 1;
    attr.width = attr.height = 1;
    attr.visual = rgba ? rgba : gdk_screen_get_system_visual(screen);
    nudge_.reset(gdk_window_new(nullptr, &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL));
    Display* display = GDK_WINDOW_XDISPLAY(nudge_.get());
    const ::Window xid = GDK_WINDOW_XID(nudge_.get());
    XSetWindowBackground(display, xid, 0);  // see-through where there is an alpha channel
    const std::vector<XRectangle> nothing;  // it takes no pointer input
    set_shape(display, xid, ShapeInput, &nothing);
  }
  if (show) gdk_window_show_unraised(nudge_.get());
  else gdk_window_hide(nudge_.get());
  gdk_display_flush(gdk_window_get_display(nudge_.get()));
}

// ---- xwayland-resize-after-map ------------------------------------------------

void XwaylandResizeAfterMap::attach(GtkWindow* window) {
  window_ = window;
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
}

void XwaylandResizeAfterMap::on_realize(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const long none[4] = {0, 0, 0, 0};  // left, right, top, bottom
  XChangeProperty(x, GDK_WINDOW_XID(gdk), XInternAtom(x, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(none), 4);
}

gboolean XwaylandResizeAfterMap::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* r = static_cast<XwaylandResizeAfterMap*>(self);
  r->armed_ = true;
  r->start_.timeout(kWithoutRegionMs, [r] { r->shrink(); });
  return FALSE;
}

// The page's first region after a map comes with new frames, from which
// mutter 48 may take the window anew: the resize follows it too.
void XwaylandResizeAfterMap::shape_set() {
  if (!armed_ || !window_) return;
  armed_ = false;
  start_.timeout(kBeforeResizeMs, [this] { shrink(); });
}

void XwaylandResizeAfterMap::shrink() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_.get())) : nullptr;
  if (!gdk || !gdk_window_is_visible(gdk)) return;
  const int scale = gdk_window_get_scale_factor(gdk);
  const int width = gdk_window_get_width(gdk) * scale, height = gdk_window_get_height(gdk) * scale;
  if (width < 1 || height < 2 || height_ > 0) return;  // too small, or shrunk already
  width_ = width;
  height_ = height;
  answered_ = false;
  g_debug("workaround xwayland-resize-after-map: %dx%d pixels, then %dx%d again", width, height - 1, width, height);
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XResizeWindow(x, GDK_WINDOW_XID(gdk), unsigned(width), unsigned(height - 1));
  XFlush(x);
  back_.timeout(kShrunkAnswerMs, [this] { restore(); });
}

// The window manager answered the shorter size: once a frame of that size
// has gone out, the size goes back.
gboolean XwaylandResizeAfterMap::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* r = static_cast<XwaylandResizeAfterMap*>(self);
  if (r->height_ > 0 && !r->answered_ &&
      event->configure.height * gdk_window_get_scale_factor(event->configure.window) < r->height_) {
    r->answered_ = true;
    r->back_.timeout(kShrunkFrameMs, [r] { r->restore(); });
  }
  return FALSE;
}

void XwaylandResizeAfterMap::restore() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_.get())) : nullptr;
  if (!gdk || height_ == 0) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XResizeWindow(x, GDK_WINDOW_XID(gdk), unsigned(width_), unsigned(height_));
  XFlush(x);
  width_ = height_ = 0;
}

}  // namespace appshell::platform
