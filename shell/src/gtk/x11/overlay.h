// How the overlay window stays in sight on X11 desktops, whatever the window
// manager and whether or not a compositing manager runs:
//
// - Above focused full-screen windows. Mutter and Xfwm4 keep a window
//   marked "above" over a focused full-screen window, Metacity and KWin one
//   typed as a (critical) notification; there the window stays theirs to
//   manage (focus on map and click, activation, workspaces). Every other
//   window manager
//   (i3, Openbox and the many we have not tried) stacks a focused
//   full-screen window over everything it manages, so there the window is
//   unmanaged (override-redirect): no window manager restacks it, it is
//   raised again when a managed window ends up over it, and it takes the
//   keyboard itself when the user presses on it, giving it back when the
//   pointer leaves its input region.
// - Without a compositing manager an alpha channel means nothing and the
//   transparent window would paint the screen black: the window's visible
//   shape is then the region the page declared (the ring and its
//   controls), and is lifted again when a compositing manager appears.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/config_types.h"
#include "core/input_region.h"
#include "glib/holders.h"

namespace appshell::platform {

class X11Overlay {
 public:
  // `native`: a real X server, where the window's input can be shaped;
  // false under XWayland, where the Wayland compositor stacks and shows X
  // windows itself and the window stays a plain managed one.
  explicit X11Overlay(bool native) : native_(native) {}
  ~X11Overlay();
  X11Overlay(const X11Overlay&) = delete;
  X11Overlay& operator=(const X11Overlay&) = delete;

  // Called with the new, not yet realized window: picks how it is kept
  // above, and follows compositing managers coming and going.
  void place(GtkWindow* window, const WindowConfig& config);

  // The ring and its controls as the page declared them, in logical units.
  void set_visible_region(const InputRegion& region);
  // Shapes what the window shows to the declared region where nothing
  // composites, or lifts that shape; again after a change of size.
  void apply_visible_shape();

  // A press inside the input region, and the pointer leaving it.
  void on_press();
  void on_leave();
  // The input shape was just set anew (the ring may have come back under
  // the pointer).
  void on_input_shape_set();

 private:
  static void on_realize(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static void on_unmap(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);

  ::Window xid() const;
  Display* xdisplay() const;
  ::Window keyboard_focus() const;  // the window that has the keyboard
  void watch_stacking(bool on);
  void schedule_raise_check();
  void raise_if_covered();
  void give_back_keyboard(Time time);
  bool pointer_on_window() const;
  void settle_release_outside(bool last_look);
  void cancel_release_outside();
  void say_compositing(bool composited) const;

  bool native_;
  glib::Weak<GtkWindow> window_;
  GdkScreen* screen_ = nullptr;
  std::string wm_name_;
  bool unmanaged_ = false;
  bool as_notification_ = false;  // typed a notification for the window manager
  bool composited_ = true;
  // The declared region, and the bounding shape in place (if any).
  InputRegion visible_;
  bool bounding_set_ = false;
  std::vector<XRectangle> bounding_;
  glib::Signal composited_changed_;
  bool watching_root_ = false;
  glib::Source raise_check_;
  gint64 raise_second_start_ = 0;
  int raises_this_second_ = 0;
  // The window that had the keyboard before a press gave it to the ring
  // (unmanaged only); None while the ring does not hold it.
  ::Window keyboard_from_ = None;
  // Who had the keyboard when the window was mapped, and whether a focus
  // that comes before any press is still to be handed back to it.
  ::Window focus_at_map_ = None;
  bool unasked_focus_ = false;
  // A button released with the pointer outside the input shape, when the
  // ring held the keyboard: its time, and the timeout for the last look.
  Time released_outside_ = CurrentTime;
  glib::Source release_check_;
};

}  // namespace appshell::platform
