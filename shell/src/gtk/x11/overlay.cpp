// See overlay.h for what this keeps true and why.
#include "gtk/x11/overlay.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/say.h"
#include "gtk/x11/shape.h"

namespace appshell::platform {
namespace {

// Window managers seen to keep the window over a focused full-screen
// window while they manage it, and how: Mutter (also GNOME Shell's X11
// session, whose stacking is Mutter's) and Xfwm4 keep any window marked
// "above" over it; Metacity and KWin only a notification (KWin a critical
// one). Typing it a notification elsewhere costs: Mutter then no longer
// gives it the focus on a click, and Xfwm4 puts it in a frame that takes
// every click.
struct KnownManager {
  std::string_view name;
  bool as_notification;
};
constexpr std::array<KnownManager, 5> kManagersThatKeepItAbove{{
    {"Mutter", false},
    {"GNOME Shell", false},
    {"Xfwm4", false},
    {"Metacity", true},
    {"KWin", true},
}};

// In order of preference: KWin stacks critical notifications over a focused
// full-screen window (plain ones beneath it); Metacity knows only the second.
constexpr std::array<const char*, 2> kNotificationTypes{"_KDE_NET_WM_WINDOW_TYPE_CRITICAL_NOTIFICATION",
                                                        "_NET_WM_WINDOW_TYPE_NOTIFICATION"};

// An unmanaged window re-raised more often than this within a second is
// fighting someone; it then waits for the next second.
constexpr int kMaxRaisesPerSecond = 10;

const char* display_name(GdkScreen* screen) { return gdk_display_get_name(gdk_screen_get_display(screen)); }

}  // namespace

X11Overlay::~X11Overlay() { watch_stacking(false); }

::Window X11Overlay::xid() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_.get())) : nullptr;
  return gdk ? GDK_WINDOW_XID(gdk) : None;
}

Display* X11Overlay::xdisplay() const { return GDK_SCREEN_XDISPLAY(screen_); }

::Window X11Overlay::keyboard_focus() const {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(xdisplay(), &focus, &revert);
  return focus;
}

void X11Overlay::place(GtkWindow* window, const WindowConfig& wc) {
  window_ = window;
  GdkScreen* screen = screen_ = gtk_widget_get_screen(GTK_WIDGET(window));
  if (native_ && wc.always_on_top) {
    const char* name = gdk_x11_screen_get_window_manager_name(screen);
    wm_name_ = name ? name : "unknown";
    const auto known = std::find_if(kManagersThatKeepItAbove.begin(), kManagersThatKeepItAbove.end(),
                                    [&](const KnownManager& m) { return m.name == wm_name_; });
    unmanaged_ = known == kManagersThatKeepItAbove.end();
    as_notification_ = !unmanaged_ && known->as_notification;
    if (unmanaged_) {
      say("the window manager on %s (%s) is not one known to keep a window over a focused "
          "full-screen one: the ring stays out of its hands (override-redirect) to stay on top; press on "
          "the ring to give it the keys",
          display_name(screen), wm_name_.c_str());
    }
    g_debug("window manager on %s: %s; the window %s", display_name(screen), wm_name_.c_str(),
            unmanaged_          ? "is left unmanaged (override-redirect) and raised again when covered"
            : as_notification_  ? "is typed a critical notification, or a notification where that is unknown"
                                : "is kept above as a plain managed window");
  } else {
    g_debug("window manager policy: %s", native_ ? "the window is not asked to stay on top"
                                                 : "through XWayland the compositor stacks the window");
  }
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect_after(window, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  if (native_) {
    composited_ = gdk_screen_is_composited(screen);
    composited_changed_ = glib::connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    if (!composited_) say_compositing(false);
  }
}

void X11Overlay::on_realize(GtkWidget* widget, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!o->native_ || !gdk) return;
  if (o->unmanaged_) {
    gdk_window_set_override_redirect(gdk, TRUE);
  } else if (o->as_notification_) {
    Display* x = o->xdisplay();
    std::array<Atom, kNotificationTypes.size()> types{};
    XInternAtoms(x, const_cast<char**>(kNotificationTypes.data()), int(kNotificationTypes.size()), False,
                 types.data());
    XChangeProperty(x, GDK_WINDOW_XID(gdk), XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(types.data()), int(types.size()));
  }
  o->apply_visible_shape();
}

// ---- staying above ---------------------------------------------------------

void X11Overlay::on_map(GtkWidget*, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  if (!o->unmanaged_) return;
  o->focus_at_map_ = o->keyboard_focus();
  o->unasked_focus_ = true;
  o->watch_stacking(true);
  o->raise_if_covered();
}

void X11Overlay::on_unmap(GtkWidget*, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  o->watch_stacking(false);
  if (o->keyboard_from_ != None) o->give_back_keyboard(gtk_get_current_event_time());
}

// Window managers put the frames of the windows they manage beneath
// unmanaged windows, but a frame may still end up over the ring (a window
// manager raising a frame to the very top, a window mapped while none
// runs): any restacking or mapping of a managed window has the stacking
// looked at again, once per burst.
void X11Overlay::watch_stacking(bool on) {
  if (on == watching_root_ || !screen_) return;
  GdkWindow* root = gdk_screen_get_root_window(screen_);
  if (on) {
    Display* x = xdisplay();
    XWindowAttributes attrs;
    if (XGetWindowAttributes(x, GDK_WINDOW_XID(root), &attrs))
      XSelectInput(x, GDK_WINDOW_XID(root), attrs.your_event_mask | SubstructureNotifyMask);
    gdk_window_add_filter(root, on_root_event, this);
  } else {
    gdk_window_remove_filter(root, on_root_event, this);
  }
  watching_root_ = on;
}

GdkFilterReturn X11Overlay::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  const ::Window ours = o->xid();
  switch (e->type) {
    case ConfigureNotify:
      if (e->xconfigure.window != ours && !e->xconfigure.override_redirect) o->schedule_raise_check();
      break;
    case MapNotify:
      if (e->xmap.window != ours && !e->xmap.override_redirect) o->schedule_raise_check();
      break;
    case CirculateNotify:
      if (e->xcirculate.window != ours) o->schedule_raise_check();
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

void X11Overlay::schedule_raise_check() {
  if (!raise_check_) raise_check_.idle([this] { raise_if_covered(); });
}

void X11Overlay::raise_if_covered() {
  const ::Window ours = xid();
  if (ours == None) return;
  Display* x = xdisplay();
  GdkDisplay* display = gdk_screen_get_display(screen_);
  ::Window root_return = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) return;
  bool covered = false;
  bool above = false;  // past our window: the rest lies over it
  gdk_x11_display_error_trap_push(display);
  for (unsigned i = 0; i < count && !covered; ++i) {
    if (children[i] == ours) {
      above = true;
      continue;
    }
    if (!above) continue;
    // Menus, tooltips and notifications of other programs may lie over
    // the ring: only what a window manager manages is kept beneath.
    XWindowAttributes attrs;
    if (XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable && !attrs.override_redirect)
      covered = true;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (children) XFree(children);
  if (!covered) return;

  const gint64 now = g_get_monotonic_time();
  if (now - raise_second_start_ > G_USEC_PER_SEC) {
    raise_second_start_ = now;
    raises_this_second_ = 0;
  }
  if (++raises_this_second_ > kMaxRaisesPerSecond) return;
  XRaiseWindow(x, ours);
  XFlush(x);
}

// ---- the keyboard ------------------------------------------------------------

// Nobody gives an unmanaged window the keyboard: a press on the ring takes
// it, with the press's time, and remembers who had it. A managed window
// asks its window manager for it: Mutter does not give it on a click while
// a full-screen window has it.
void X11Overlay::on_press() {
  if (!window_) return;
  cancel_release_outside();
  if (!unmanaged_) {
    if (native_ && !gtk_window_is_active(window_.get()))
      gtk_window_present_with_time(window_.get(), gtk_get_current_event_time());
    return;
  }
  const ::Window ours = xid();
  if (ours == None) return;
  Display* x = xdisplay();
  const ::Window focus = keyboard_focus();
  unasked_focus_ = false;
  if (focus == ours) return;
  GdkDisplay* display = gdk_screen_get_display(screen_);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(x, ours, RevertToParent, gtk_get_current_event_time());
  if (gdk_x11_display_error_trap_pop(display) == 0) keyboard_from_ = focus == None ? PointerRoot : focus;
}

// The window manager still counts the window that had the keyboard as the
// focused one, and would not give it back on a click: so the keyboard goes
// back to it as soon as the pointer leaves the ring and its controls.
// Not while a button is held: a fast drag runs ahead of the ring, and so
// out of the input shape, until the page has moved the ring under it. A
// release out there (the grab ends outside the shape) is decided once the
// ring has caught up: when the next input shape puts the pointer back on
// the window it stays, else after a moment it goes back.
void X11Overlay::on_leave() {
  if (!unmanaged_ || keyboard_from_ == None) return;
  GdkEvent* event = gtk_get_current_event();
  bool leaves = true;
  bool released = false;
  if (event && event->type == GDK_LEAVE_NOTIFY) {
    const GdkEventCrossing& crossing = event->crossing;
    constexpr guint kButtons =
        GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    leaves = crossing.detail != GDK_NOTIFY_INFERIOR && (crossing.state & kButtons) == 0 &&
             (crossing.mode == GDK_CROSSING_NORMAL || crossing.mode == GDK_CROSSING_UNGRAB);
    released = crossing.mode == GDK_CROSSING_UNGRAB;
  }
  const Time time = event ? gdk_event_get_time(event) : GDK_CURRENT_TIME;
  if (event) gdk_event_free(event);
  if (!leaves) return;
  if (!released) {
    give_back_keyboard(time);
    return;
  }
  cancel_release_outside();
  released_outside_ = time;
  constexpr guint kCatchUpMs = 300;
  release_check_.timeout(kCatchUpMs, [this] { settle_release_outside(true); });
}

void X11Overlay::on_input_shape_set() {
  if (release_check_) settle_release_outside(false);
}

// Whether the pointer is on this window now, as its input shape stands:
// the server says which top-level window it finds under the pointer (an
// unmanaged window is one of them itself).
bool X11Overlay::pointer_on_window() const {
  const ::Window ours = xid();
  if (ours == None || !screen_) return false;
  Display* x = xdisplay();
  ::Window root = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  const ::Window screen_root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen_));
  return XQueryPointer(x, screen_root, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) && child == ours;
}

void X11Overlay::settle_release_outside(bool last_look) {
  if (keyboard_from_ == None || pointer_on_window()) {
    cancel_release_outside();
    return;
  }
  if (!last_look) return;  // the ring may still be on its way
  const Time time = released_outside_;
  cancel_release_outside();
  give_back_keyboard(time);
}

void X11Overlay::cancel_release_outside() {
  release_check_.reset();
  released_outside_ = CurrentTime;
}

void X11Overlay::give_back_keyboard(Time time) {
  const ::Window to = keyboard_from_;
  keyboard_from_ = None;
  if (keyboard_focus() != xid()) return;  // someone has taken it since
  Display* x = xdisplay();
  GdkDisplay* display = gdk_screen_get_display(screen_);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(x, to, RevertToPointerRoot, time);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // The window is gone or hidden: let the keyboard follow the pointer,
    // which every window manager takes back from.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, time);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
}

// GTK asks for the keyboard when the window first shows; a window manager
// ignores that for an unmanaged window, but without one X gives it. The
// keyboard then goes back where it was: the ring takes it only on a press.
gboolean X11Overlay::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  if (!o->unmanaged_ || !o->unasked_focus_ || o->keyboard_from_ != None) return FALSE;
  o->unasked_focus_ = false;
  o->keyboard_from_ = o->focus_at_map_ == None ? PointerRoot : o->focus_at_map_;
  o->give_back_keyboard(gtk_get_current_event_time());
  return FALSE;
}

gboolean X11Overlay::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  if (o->keyboard_focus() != o->xid()) o->keyboard_from_ = None;
  return FALSE;
}

// ---- without a compositing manager -------------------------------------------

void X11Overlay::set_visible_region(const InputRegion& region) {
  visible_ = region;
  apply_visible_shape();
}

void X11Overlay::apply_visible_shape() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_.get())) : nullptr;
  if (!native_ || !gdk) return;
  Display* x = xdisplay();
  const ::Window w = GDK_WINDOW_XID(gdk);
  if (composited_) {
    if (!bounding_set_) return;
    set_shape(x, w, ShapeBounding, nullptr);
    bounding_set_ = false;
    bounding_.clear();
  } else {
    std::vector<XRectangle> rects = device_rectangles(gdk, visible_);
    if (bounding_set_ && same_rectangles(rects, bounding_)) return;
    set_shape(x, w, ShapeBounding, &rects);
    bounding_set_ = true;
    bounding_ = std::move(rects);
  }
  XFlush(x);
}

void X11Overlay::on_composited_changed(GdkScreen* screen, gpointer self) {
  auto* o = static_cast<X11Overlay*>(self);
  const bool composited = gdk_screen_is_composited(screen);
  if (composited == o->composited_) return;
  o->composited_ = composited;
  o->say_compositing(composited);
  o->apply_visible_shape();
}

void X11Overlay::say_compositing(bool composited) const {
  const char* name = display_name(screen_);
  if (composited) {
    say("a compositing manager runs on %s now: the whole window is see-through again", name);
  } else {
    say("no compositing manager on %s: X cannot show the window see-through, so it shows only "
        "the ring and its controls; dimming the screen needs one",
        name);
  }
}

}  // namespace appshell::platform
