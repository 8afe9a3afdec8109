// MainWindow's members (window.h says what the window does). Longer than
// 450 lines with a reason: one class's members stay in one file, and the
// window's size and position requests share its state with the monitor it
// covers and its input region; the icons and the monitor list are apart
// (icons.cpp, monitors.cpp).
#include "gtk/window.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/say.h"
#include "glib/holders.h"
#include "gtk/app.h"
#include "gtk/icons.h"
#include "gtk/monitors.h"
#include "gtk/page.h"

namespace appshell::platform {
namespace {

// A size or position request is done once the window has it, or once the
// window manager has answered it otherwise: a window manager may shift or
// clamp the window (panels, the work area, tiling rules), and the page then
// lays out over what the window covers. After the first answer that is not
// the target, further answers may follow shortly; the last one stands. A
// request is refused only when no answer comes at all, or when the window
// is not shown.
constexpr guint kAnswerTimeoutMs = 3000;
constexpr guint kSettleMs = 100;

int logical(double units) { return int(std::lround(units)); }

}  // namespace

MainWindow::~MainWindow() { destroy(); }

void MainWindow::destroy() {
  pending_.reset();
  move_anyway_.reset();
  reached_check_.reset();
  follow_monitor_.reset();
  signals_.clear();
  if (GtkWidget* window = widget()) {
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(window);
  }
}

// ---- creation -----------------------------------------------------------------

Result<> MainWindow::create(Page& page, WebKitUserContentManager* content) {
  if (auto error = create_window()) return error;
  auto view = page.create_view(*this, content);
  if (const Error* error = error_of(view)) return *error;
  view_ = std::get<WebKitWebView*>(view);
  set_first_geometry();
  connect_input_and_close();
  realize();
  follow_monitors();
  page.load(*this);
  return std::nullopt;
}

// The top-level window as the configuration asks for it, placed by the
// display system, not yet realized.
Result<> MainWindow::create_window() {
  const WindowConfig& wc = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return Error{"GTK could not create window '" + std::string(wc.label) + "'"};
  GtkWindow* window = gtk_window();
  gtk_window_set_title(window, std::string(wc.title).c_str());
  set_window_icons(window, config_.icons, app_.icons());
  if (wc.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget()));
    if (rgba) gtk_widget_set_visual(widget(), rgba);
    gtk_widget_set_app_paintable(widget(), TRUE);
  }
  gtk_window_set_decorated(window, wc.decorations);
  gtk_window_set_accept_focus(window, wc.focusable);
  gtk_window_set_focus_on_map(window, wc.focused);
  gtk_window_set_deletable(window, wc.closable);
  // A window the user may not resize still takes the sizes the page asks
  // for: GTK keeps it resizable, and the window manager is told that its
  // smallest and largest size are the one it has (see fix_size).
  gtk_window_set_resizable(window, TRUE);
  app_.display().place(window, wc);
  return std::nullopt;
}

// Where the page places the window, it starts at the configured size and
// place on the primary monitor; elsewhere the display system keeps it over
// the primary monitor.
void MainWindow::set_first_geometry() {
  const WindowConfig& wc = config_.window;
  covered_ = primary_monitor_geometry();
  if (app_.display().page_places_window()) {
    gtk_window_set_default_size(gtk_window(), logical(wc.width), logical(wc.height));
    fix_size(logical(wc.width), logical(wc.height));
    gtk_window_move(gtk_window(), covered_.x + logical(wc.x), covered_.y + logical(wc.y));
  } else {
    gtk_window_set_default_size(gtk_window(), covered_.width, covered_.height);
    gtk_window_move(gtk_window(), covered_.x, covered_.y);
  }
}

void MainWindow::connect_input_and_close() {
  g_signal_connect(widget(), "configure-event", G_CALLBACK(on_configure), this);
  // The display system hears of presses inside the input region and of
  // the pointer leaving it (the keyboard follows them on Wayland).
  signals_.push_back(glib::connect(view_, "button-press-event",
                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                     auto* w = static_cast<MainWindow*>(self);
                                     w->app_.display().on_press(w->gtk_window());
                                     return FALSE;
                                   }),
                                   this));
  signals_.push_back(glib::connect(view_, "leave-notify-event",
                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                     auto* w = static_cast<MainWindow*>(self);
                                     w->app_.display().on_leave(w->gtk_window());
                                     return FALSE;
                                   }),
                                   this));
  // A surface mapped anew on another output (set_monitor).
  signals_.push_back(glib::connect(widget(), "map-event",
                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                     auto* w = static_cast<MainWindow*>(self);
                                     if (w->pending_ && w->pending_->kind == Pending::Kind::Output)
                                       w->settle(std::nullopt);
                                     return FALSE;
                                   }),
                                   this));
  g_signal_connect(widget(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     if (w->app_.display().on_close_request(w->gtk_window())) return TRUE;
                     w->app_.quit();
                     return TRUE;
                   }),
                   this);
}

// Realizes the window, tells the window manager what the user may do with
// it, and applies the input region (none yet: it takes no pointer input).
void MainWindow::realize() {
  const WindowConfig& wc = config_.window;
  gtk_widget_realize(widget());
  int functions = GDK_FUNC_MOVE;
  if (wc.resizable) functions |= GDK_FUNC_RESIZE;
  if (wc.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (wc.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (wc.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget()), GdkWMFunction(functions));
  apply_input_region();
}

void MainWindow::keep_out_of_capture() {
  if (widget()) app_.display().keep_out_of_capture(gtk_window(), config_.identity.identifier);
}

void MainWindow::show() {
  if (!config_.window.visible) return;
  gtk_widget_show_all(widget());
  if (config_.window.focused) gtk_window_present(gtk_window());
}

void MainWindow::set_shown(bool shown) {
  if (!widget() || shown == shown_) return;
  shown_ = shown;
  g_debug("window '%s' %s", std::string(label()).c_str(), shown ? "shown" : "hidden");
  // A request still waiting for the window manager is the window's all the
  // same: GTK gives it to the window when it is mapped again.
  if (!shown) {
    settle(std::nullopt);
    app_.display().on_hide(gtk_window());
  }
  // The input shape, the page and its state stay with the window; mapping
  // it again puts it back where it was, above the others.
  if (shown) gtk_widget_show(widget());
  else gtk_widget_hide(widget());
}

void MainWindow::on_page_gone() {
  input_region_ = {};
  whole_window_input_ = false;
  apply_input_region();
  settle(Error{"the page's web process ended before window '" + std::string(label()) +
               "' reached its new size or position"});
}

// The page has placed the window once its start's setPosition or
// setMonitor is answered, taken or not.
Done MainWindow::then_placed(Done done) {
  return [this, done = std::move(done)](Result<> error) {
    app_.on_placed();
    done(std::move(error));
  };
}

// ---- the monitor -----------------------------------------------------------

// The monitor the page chose while it is attached; otherwise the primary
// one, or the one the compositor put the layer surface on.
GdkMonitor* MainWindow::current_monitor() const {
  GdkDisplay* display = window_ ? gtk_widget_get_display(widget()) : gdk_display_get_default();
  if (GdkMonitor* chosen = find_monitor(display, monitor_)) return chosen;
  if (!app_.display().page_places_window() && window_ && gtk_widget_get_realized(widget()))
    if (GdkMonitor* on = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget()))) return on;
  return primary_monitor(display);
}

std::string MainWindow::monitors() const {
  GdkDisplay* display = window_ ? gtk_widget_get_display(widget()) : gdk_display_get_default();
  return monitors_json(display, current_monitor());
}

void MainWindow::set_monitor(const std::string& name, Done asked) {
  Done done = then_placed(std::move(asked));
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  GdkMonitor* monitor = find_monitor(gtk_widget_get_display(widget()), name);
  if (!monitor)
    return done(Error{"window.setMonitor refused: no monitor named '" + appshell::shown(name) + "' is attached"});
  g_debug("window: monitor %s asked", name.c_str());
  monitor_ = name;
  const GdkRectangle area = monitor_geometry(monitor);
  covered_ = area;
  if (!app_.display().page_places_window()) {
    // Until the surface is mapped on its new output, pointer events still
    // come in the old one's coordinates.
    if (!app_.display().set_monitor(gtk_window(), monitor) || !shown_) return done(std::nullopt);
    return wait_for(Pending{Pending::Kind::Output, area.x, area.y, std::move(done), {}, {}});
  }
  asked_size_ = {area.width, area.height};
  asked_position_ = {0, 0};
  cover(area);
  if (!shown_) return done(std::nullopt);
  wait_for(Pending{Pending::Kind::Cover, area.x, area.y, std::move(done), {}, {}, area.width, area.height});
}

void MainWindow::follow_monitors() {
  // The screen and its monitors change together: look once they all have.
  GCallback changed = G_CALLBACK(+[](GdkScreen*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    if (!w->follow_monitor_) w->follow_monitor_.idle([w] { w->follow_monitor(); });
  });
  GdkScreen* screen = gtk_widget_get_screen(widget());
  signals_.push_back(glib::connect(screen, "monitors-changed", changed, this));
  signals_.push_back(glib::connect(screen, "size-changed", changed, this));
}

// The chosen monitor gone: the window goes to the primary one (the page
// keeps its stored choice; a monitor plugged in later changes nothing until
// the user moves the ring). Its place or size changed: a window that
// covers it follows it. Either way the page hears that the monitors
// changed.
void MainWindow::follow_monitor() {
  if (!window_) return;
  if (!monitor_.empty() && !find_monitor(gtk_widget_get_display(widget()), monitor_)) {
    say("the monitor %s went away; the ring is on the primary monitor now", monitor_.c_str());
    monitor_.clear();
    app_.display().set_monitor(gtk_window(), nullptr);
  }
  const GdkRectangle was = covered_;
  const GdkRectangle now = monitor_geometry(current_monitor());
  if (!gdk_rectangle_equal(&was, &now) && now.width > 0 && now.height > 0) {
    covered_ = now;
    const bool covered = asked_size_ == std::pair{was.width, was.height} && asked_position_ == std::pair{0, 0};
    if (covered && app_.display().page_places_window()) {
      // The page sees its viewport resized and lays itself out again.
      g_debug("window: its monitor is now %dx%d at %d,%d; the window follows it", now.width, now.height, now.x,
              now.y);
      asked_size_ = {now.width, now.height};
      cover(now);
    }
  }
  notify_monitors();
}

// The page reads the monitors again (src/main.js, setupMonitorEvent).
void MainWindow::notify_monitors() {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, "window.dispatchEvent(new Event('glowhalo-monitors'))", -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- size and position --------------------------------------------------------

void MainWindow::set_size(double width, double height, Done done) {
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  // The display system keeps the window over its output.
  if (!app_.display().page_places_window()) return done(std::nullopt);
  const int w = logical(width), h = logical(height);
  asked_size_ = {w, h};
  fix_size(w, h);
  gtk_window_resize(gtk_window(), w, h);
  // Hidden, the window takes its size when it is shown again.
  if (!shown_) return done(std::nullopt);
  wait_for(Pending{Pending::Kind::Size, w, h, std::move(done), {}, {}});
}

void MainWindow::set_position(double x, double y, Done asked) {
  Done done = then_placed(std::move(asked));
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  if (!app_.display().page_places_window()) return done(std::nullopt);
  // Page coordinates start at the top-left of the monitor the window covers.
  const GdkRectangle origin = monitor_geometry(current_monitor());
  asked_position_ = {logical(x), logical(y)};
  const int rx = origin.x + logical(x), ry = origin.y + logical(y);
  gtk_window_move(gtk_window(), rx, ry);
  if (!shown_) return done(std::nullopt);
  wait_for(Pending{Pending::Kind::Position, rx, ry, std::move(done), {}, {}});
}

// Gives the window a monitor's size and place. A shown window is moved
// once it has the new size: GTK moves a shown window at once but resizes it
// later, and a window manager keeps a window on the screen, so a window
// moved while it still had the size of a larger monitor was pushed back
// over the edge (towards a smaller monitor on the right it straddled
// both), and the resize that followed kept that place. Resized in place
// first, the window may be shifted as well, but the move that follows asks
// for a place where the window is whole on the screen.
void MainWindow::cover(const GdkRectangle& area) {
  move_after_resize_.reset();
  fix_size(area.width, area.height);
  gtk_window_resize(gtk_window(), area.width, area.height);
  GdkWindow* gdk = gtk_widget_get_realized(widget()) ? gtk_widget_get_window(widget()) : nullptr;
  const bool has_size = gdk && gdk_window_get_width(gdk) == area.width && gdk_window_get_height(gdk) == area.height;
  if (has_size || !gtk_widget_get_mapped(widget())) {
    gtk_window_move(gtk_window(), area.x, area.y);
    return;
  }
  g_debug("window: resized to %dx%d first, moved to %d,%d after", area.width, area.height, area.x, area.y);
  move_after_resize_ = area;
  move_anyway_.timeout(kAnswerTimeoutMs / 2, [this] { move_now(); });
}

// The move that waited for the window to have `width` x `height`: made now
// that it has. Another size answered: the move is made once the window
// manager has said all it had to. True when the move was made.
bool MainWindow::move_when_resized(int width, int height) {
  if (!move_after_resize_) return false;
  if (width != move_after_resize_->width || height != move_after_resize_->height) {
    move_anyway_.timeout(kSettleMs, [this] { move_now(); });
    return false;
  }
  move_now();
  return true;
}

void MainWindow::move_now() {
  move_anyway_.reset();
  if (!move_after_resize_ || !window_) return;
  const GdkRectangle area = *move_after_resize_;
  move_after_resize_.reset();
  gtk_window_move(gtk_window(), area.x, area.y);
}

void MainWindow::fix_size(int width, int height) {
  // A layer surface takes the size its output gives it.
  if (config_.window.resizable || !app_.display().page_places_window()) return;
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool MainWindow::reached(const Pending& p) const {
  if (!window_ || !gtk_widget_get_realized(widget()) || p.kind == Pending::Kind::Output) return false;
  GdkWindow* gdk = gtk_widget_get_window(widget());
  if (p.kind == Pending::Kind::Size) return gdk_window_get_width(gdk) == p.x && gdk_window_get_height(gdk) == p.y;
  if (p.kind == Pending::Kind::Cover &&
      (gdk_window_get_width(gdk) != p.width || gdk_window_get_height(gdk) != p.height))
    return false;
  int x = 0, y = 0;
  gdk_window_get_root_origin(gdk, &x, &y);
  return x == p.x && y == p.y && gtk_widget_get_mapped(widget());
}

void MainWindow::wait_for(Pending pending) {
  if (reached(pending)) {
    g_debug("window: %s asked: it has that already", describe(pending).c_str());
    pending.done(std::nullopt);
    return;
  }
  g_debug("window: %s asked", describe(pending).c_str());
  pending_ = std::move(pending);
  pending_->timeout.timeout(kAnswerTimeoutMs, [this] { on_timeout(); });
}

void MainWindow::settle(Result<> error) {
  if (!pending_) return;
  g_debug("window: %s: %s", describe(*pending_).c_str(),
          error                ? error->message.c_str()
          : reached(*pending_) ? "taken"
                               : "the window manager answered otherwise; its answer stands");
  Done done = std::move(pending_->done);
  pending_.reset();  // and its timers with it
  done(std::move(error));
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // A region is laid over the window's pixels: a new size needs it again.
  if (event->configure.width != w->width_ || event->configure.height != w->height_) w->apply_input_region();
  // The new size is there: the move follows, and its answer decides.
  if (w->move_when_resized(event->configure.width, event->configure.height) || w->move_after_resize_) {
    if (w->pending_) w->pending_->settle.reset();
    return FALSE;
  }
  if (!w->pending_ || w->pending_->kind == Pending::Kind::Output) return FALSE;
  if (w->reached(*w->pending_)) {
    // Settle after GTK has handled the event itself.
    if (!w->reached_check_)
      w->reached_check_.idle(
          [w] {
            if (w->pending_ && w->reached(*w->pending_)) w->settle(std::nullopt);
          },
          G_PRIORITY_HIGH_IDLE);
  } else {
    // The window manager answered with another geometry: wait for what
    // else it sends, then take where the window is.
    w->pending_->settle.timeout(kSettleMs, [w] { w->on_settled(); });
  }
  return FALSE;
}

void MainWindow::on_settled() {
  if (!pending_) return;
  if (reached(*pending_) || (window_ && gtk_widget_get_mapped(widget()))) {
    settle(std::nullopt);
  } else {
    settle(Error{"window '" + std::string(label()) + "' did not take " + describe(*pending_) +
                 ": the window is not shown"});
  }
}

void MainWindow::on_timeout() {
  if (!pending_) return;
  if (reached(*pending_)) return settle(std::nullopt);
  // An answer is on its way: it decides.
  if (pending_->settle) return;
  const bool shown = window_ && gtk_widget_get_mapped(widget());
  settle(Error{"window '" + std::string(label()) + "' did not take " + describe(*pending_) + ": " +
               (shown ? "the window manager did not answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " s"
                      : std::string("the window is not shown"))});
}

std::string MainWindow::describe(const Pending& p) const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(widget()) : nullptr;
  int a = 0, b = 0;
  if (p.kind == Pending::Kind::Size) {
    if (gdk) a = gdk_window_get_width(gdk), b = gdk_window_get_height(gdk);
    return "size " + std::to_string(p.x) + "x" + std::to_string(p.y) + " (it is " + std::to_string(a) + "x" +
           std::to_string(b) + ")";
  }
  if (gdk) gdk_window_get_root_origin(gdk, &a, &b);
  if (p.kind == Pending::Kind::Output) return "the output at " + std::to_string(p.x) + "," + std::to_string(p.y);
  if (p.kind == Pending::Kind::Cover) {
    const int w = gdk ? gdk_window_get_width(gdk) : 0, h = gdk ? gdk_window_get_height(gdk) : 0;
    return "a monitor's " + std::to_string(p.width) + "x" + std::to_string(p.height) + " at " + std::to_string(p.x) +
           "," + std::to_string(p.y) + " (it is " + std::to_string(w) + "x" + std::to_string(h) + " at " +
           std::to_string(a) + "," + std::to_string(b) + ")";
  }
  return "position " + std::to_string(p.x) + "," + std::to_string(p.y) + " on the screen (it is at " +
         std::to_string(a) + "," + std::to_string(b) + ")";
}

// ---- pointer input ------------------------------------------------------------

void MainWindow::set_ignore_pointer_events(bool ignore, Done done) {
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  // Ignoring is an empty region: every press, move and scroll goes to
  // whatever lies beneath.
  input_region_ = {};
  whole_window_input_ = !ignore;
  apply_input_region();
  done(std::nullopt);
}

void MainWindow::set_input_region(InputRegion region, Done done) {
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  app_.display().set_visible_region(gtk_window(), region);
  input_region_ = std::move(region);
  whole_window_input_ = false;
  apply_input_region();
  done(std::nullopt);
}

bool MainWindow::can_shape_input() const { return app_.display().can_shape_input(); }

void MainWindow::apply_input_region() {
  if (!window_ || !gtk_widget_get_realized(widget())) return;
  GdkWindow* gdk = gtk_widget_get_window(widget());
  width_ = gdk_window_get_width(gdk);
  height_ = gdk_window_get_height(gdk);
  app_.display().apply_input_region(gtk_window(), whole_window_input_ ? nullptr : &input_region_);
}

void MainWindow::exit_process(int code) { app_.request_exit(code); }

}  // namespace appshell::platform
