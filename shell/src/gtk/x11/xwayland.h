// Keeping an X window's input shape in force under XWayland, where the
// Wayland compositor, not the X server, decides which window the pointer
// is over.
//
// Workaround `xwayland-shape-keeper` (mutter 43 with XWayland 22)
//   Without it, presses meant for the windows beneath land on the ring's
//   window in GNOME's Wayland session for as long as the pointer stays,
//   after any frame the ring draws. What mutter does, and what the keeper
//   does about it, follows.
//   Shown by: tests/e2e/wayland-mutter.test.mjs (the hole cases), and bench
//   `gnomecpu` for its price.
//   Off for one run: GLOWHALO_WORKAROUNDS=-xwayland-shape-keeper
//
// Mutter (43) takes an X window's input shape over to the window's surface
// only together with the next frame the window sends after the shape
// changed; every later frame sent without a change of shape before it
// makes the whole window take the pointer again. And once the pointer is
// over a window, mutter does not look again until the stacking or the
// layout changes, so a pointer that came over the window at such a moment
// stays with it wherever it moves.
//
// So, a moment after the window painted or its shape changed, the keeper
// changes the shape by one pixel (switching between the shape and a twin
// that differs from it by one pixel), has XWayland send a frame that
// changes no pixel on screen, and shows and hides a window of one
// see-through pixel, after which mutter looks anew where the pointer is.
// Should the pointer still come to XWayland where the shape leaves it out
// (the compositor was too slow to read the shape before the frame came),
// the same is done again. For about a tenth of a second after each change
// on screen, a press may still land on the window; at rest the shape holds.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <memory>

#include "glib/holders.h"
#include "gtk/x11/shape.h"

namespace appshell::platform {

class XwaylandShapeKeeper {
 public:
  XwaylandShapeKeeper() = default;
  ~XwaylandShapeKeeper();
  XwaylandShapeKeeper(const XwaylandShapeKeeper&) = delete;
  XwaylandShapeKeeper& operator=(const XwaylandShapeKeeper&) = delete;

  // Called with the new, not yet realized window: follows its paints.
  void attach(GtkWindow* window);
  // The input shape was just set on the window to `shape`.
  void shape_set(const InputShape& shape);

 private:
  // One round after a change, step by step, each after a wait.
  enum class Step {
    at_rest,
    toggle_shape,        // the twin in place of the shape, or the shape in place of the twin
    send_frame,          // a frame that changes no pixel, so that the compositor takes the shape over
    show_nudge,          // the one-pixel window shown: mutter looks anew where the pointer is
    hide_nudge_and_end,  // ...and hidden again; then another round, or rest
  };

  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_before_paint(GdkFrameClock*, gpointer self);
  static void on_after_paint(GdkFrameClock*, gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);

  GdkWindow* gdk_window() const;
  void watch_root(GdkWindow* gdk);
  void changed();
  void start(guint after_ms);
  void then(Step step, guint after_ms);
  void take_step();
  void end_round();
  void send_shape(bool twin, bool wait);
  void send_unchanged_frame();
  void show_nudge(bool show);

  glib::Weak<GtkWindow> window_;
  glib::Weak<GdkFrameClock> clock_;
  glib::Signal before_paint_, after_paint_;
  InputShape shape_;
  bool shape_known_ = false;
  bool twin_sent_ = false;  // the twin is in place, not the shape
  bool twin_adds_ = false;  // ...and it has one pixel more than the shape
  Step step_ = Step::at_rest;
  bool changed_again_ = false;
  bool confirm_ = false;  // a last round is still to come
  glib::Source timer_;    // the wait before step_
  Owned<GdkWindow, gdk_window_destroy> nudge_;
  GdkWindow* root_ = nullptr;
};

// Workaround `xwayland-resize-after-map` (mutter 48 and 51 with XWayland 24)
//   An X window that mutter 48 or 51 maps while a native Wayland window is on
//   screen (the usual case: the ring started over open applications) takes
//   no pointer input where its input shape says it should: presses on the
//   band, its glow and the controls go through to the window beneath, so
//   the ring cannot be touched, dragged or given the keys. New shapes and
//   frames do not change that (the shape keeper's rounds included); a
//   change of the window's size does, and it holds from then on. So a
//   second after each map, and after the page's first region since, the
//   window is made one pixel shorter and then given its size back. The window also declares
//   frame extents of zero (_GTK_FRAME_EXTENTS): without them mutter takes a
//   request for the monitor's size from an undecorated window for a
//   request to go full screen (which would hide GNOME's top bar).
//   mutter 51.0 still needs it: without it the band and glow cases failed
//   in 6 of 8 runs of the mutter suite (XWayland 24.1.14), with it none
//   in 3; mutter 43 does not (there it changes nothing the user sees).
//   Shown by: tests/e2e/wayland-mutter.test.mjs under mutter 48 or 51 (the band
//   and glow cases), in a Debian 13 root; bench `gnomecpu` for its price.
//   Off for one run: GLOWHALO_WORKAROUNDS=-xwayland-resize-after-map
class XwaylandResizeAfterMap {
 public:
  // Called with the new, not yet realized window.
  void attach(GtkWindow* window);
  // The input shape was just set on the window.
  void shape_set();

 private:
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer self);
  void shrink();
  void restore();

  glib::Weak<GtkWindow> window_;
  bool armed_ = false;  // mapped, and the page's first region since is still to come
  int width_ = 0, height_ = 0;  // the size to give back, in pixels; 0 while not shrunk
  bool answered_ = false;       // the window manager answered the shorter size
  glib::Source start_, back_;  // the waits before the shorter size, and before the size goes back
};

}  // namespace appshell::platform
