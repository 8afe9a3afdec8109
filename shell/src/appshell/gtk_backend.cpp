// The GTK 3 + WebKitGTK back end of the shell: the window, the web view,
// the embedded page, the script messages and the loop, the same on every
// display system. What differs between X11 and Wayland (placement, the
// input region, the keyboard) sits behind DisplaySystem (gtk_display.h).
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/bridge.h"
#include "appshell/gtk_display.h"
#include "appshell/gtk_monitor.h"
#include "appshell/gtk_workarounds.h"
#include "appshell/platform.h"
#include "appshell/script_interface.h"

namespace appshell::platform {
namespace {

constexpr std::string_view kScheme = "glowhalo";
constexpr std::string_view kHost = "app";
// A size or position request is done once the window has it, or once the
// window manager has answered it otherwise: a window manager may shift or
// clamp the window (panels, the work area, tiling rules), and the page then
// lays out over what the window covers. After the first answer that is not
// the target, further answers may follow shortly; the last one stands. A
// request is refused only when no answer comes at all, or when the window
// is not shown.
constexpr guint kAnswerTimeoutMs = 3000;
constexpr guint kSettleMs = 100;
// The page's web process may end this many times within kCrashWindow and
// be started again; once more and the program gives up (exit status 103).
constexpr std::size_t kCrashLimit = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;
constexpr int kExitDisplayLost = 102;  // see DisplaySystem::watch_connection
constexpr int kExitPageCrashes = 103;

[[noreturn]] void fail_setup(const std::string& message) {
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  std::exit(101);
}

// Gives the window the icon at each size the configuration lists as a PNG.
// An icon that cannot be read is reported and left out: the window works
// without one.
void set_window_icons(GtkWindow* window, std::span<const std::string_view> paths,
                      std::span<const EmbeddedAsset> icons) {
  GList* pixbufs = nullptr;
  for (std::string_view path : paths) {
    if (!path.ends_with(".png")) continue;
    const EmbeddedAsset* asset = find_asset(icons, "/" + std::string(path));
    std::optional<std::string> png = asset ? inflate(*asset) : std::nullopt;
    if (!png) {
      std::fprintf(stderr, "GlowHalo: the icon %.*s is missing or damaged in the executable; left out\n",
                   int(path.size()), path.data());
      continue;
    }
    GError* error = nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_data(png->data(), gssize(png->size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (pixbuf) {
      pixbufs = g_list_append(pixbufs, pixbuf);
    } else {
      std::fprintf(stderr, "GlowHalo: the icon %.*s could not be decoded: %s; left out\n", int(path.size()),
                   path.data(), error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
  if (pixbufs) gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

class App;

class MainWindow final : public Window, public WindowOps {
 public:
  MainWindow(App& app, const AppConfig& config) : app_(app), config_(config) {}
  ~MainWindow() override;

  std::optional<Error> create(WebKitWebContext* context, WebKitUserContentManager* content);

  std::string_view label() const override { return config_.window.label; }
  std::variant<void*, Error> ns_window() override {
    return Error{"window '" + std::string(label()) +
                 "' is an X11 window: there is no AppKit window behind it"};
  }

  void set_size(double width, double height, Done done) override;
  void set_position(double x, double y, Done done) override;
  void set_ignore_pointer_events(bool ignore, Done done) override;
  void set_input_region(InputRegion region, Done done) override;
  bool can_shape_input() const override;
  void exit_process(int code) override;

  WebKitWebView* view() const { return view_; }
  void destroy();

 private:
  struct Pending {
    enum class Kind { Size, Position } kind;
    int x, y;  // target size or root position, in logical units
    Done done;
    guint timeout = 0;  // no answer yet: refused when it fires
    guint settle = 0;   // answered otherwise: done when it fires
  };

  void fix_size(int width, int height);
  void apply_input_region();
  void follow_primary_monitor();
  static void on_monitors_changed(GdkScreen*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  bool reached(const Pending& p) const;
  void settle(std::optional<Error> error);
  void wait_for(Pending pending);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_timeout(gpointer self);
  static gboolean on_settled(gpointer self);
  std::string describe(const Pending& p) const;

  App& app_;
  const AppConfig& config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<Pending> pending_;
  // What takes pointer input: the page's region, or the whole window. Empty
  // until the page declares one, so that a page still loading never takes
  // the desktop's clicks.
  InputRegion input_region_;
  bool whole_window_input_ = false;
  int width_ = 0, height_ = 0;  // the size the input region was applied at
  std::string url_;               // the page, loaded again after a crash
  std::deque<gint64> crashes_;    // when the web process ended, the last minute
  // The primary monitor as last seen, and the size and place (from its
  // top-left) the page last asked for: a window asked to cover the primary
  // monitor follows it when it changes.
  GdkRectangle primary_{0, 0, 0, 0};
  std::optional<std::pair<int, int>> asked_size_, asked_position_;
  guint follow_source_ = 0;
};

class App final : public Application {
 public:
  App(const Context& context, Hooks hooks, std::unique_ptr<DisplaySystem> display)
      : context_(context), hooks_(std::move(hooks)), display_(std::move(display)) {
    origin_ = std::string(kScheme) + "://" + std::string(kHost);
    asset_cache_.resize(context_.assets.size());
  }

  Window* get_window(std::string_view label) override {
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }

  void start();
  bool exiting() const { return exiting_; }
  void request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    // Let the reply to the page's call go out before the loop ends.
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  int finish();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  const AppConfig& config() const { return *context_.config; }
  DisplaySystem& display() const { return *display_; }
  std::span<const EmbeddedAsset> icons() const { return context_.icons; }
  const std::string& origin() const { return origin_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  Context context_;
  Hooks hooks_;
  std::unique_ptr<DisplaySystem> display_;
  std::string origin_;
  std::vector<std::optional<std::string>> asset_cache_;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Bridge> bridge_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// ---- the window -----------------------------------------------------------

MainWindow::~MainWindow() { destroy(); }

void MainWindow::destroy() {
  if (pending_ && pending_->timeout) g_source_remove(pending_->timeout);
  if (pending_ && pending_->settle) g_source_remove(pending_->settle);
  pending_.reset();
  if (follow_source_) g_source_remove(follow_source_);
  follow_source_ = 0;
  if (window_) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    GtkWidget* w = window_;
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }
}

std::optional<Error> MainWindow::create(WebKitWebContext* context, WebKitUserContentManager* content) {
  const WindowConfig& wc = config_.window;
  const WebViewConfig& vc = config_.web_view;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return Error{"GTK could not create window '" + std::string(wc.label) + "'"};
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_window_set_title(GTK_WINDOW(window_), std::string(wc.title).c_str());
  set_window_icons(GTK_WINDOW(window_), config_.icons, app_.icons());

  if (wc.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (rgba) gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), wc.decorations);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), wc.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), wc.focused);
  gtk_window_set_deletable(GTK_WINDOW(window_), wc.closable);
  // A window the user may not resize still takes the sizes the page asks
  // for: GTK keeps it resizable, and the window manager is told that its
  // smallest and largest size are the one it has (see fix_size).
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  app_.display().place(GTK_WINDOW(window_), wc);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", gboolean(vc.script), "enable-developer-extras", gboolean(vc.developer_tools),
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  if (!view_) return Error{"WebKitGTK could not create the web view of window '" + std::string(wc.label) + "'"};
  if (vc.transparent_background) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  webkit_web_view_set_zoom_level(view_, 1.0);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  GdkRectangle primary = primary_monitor_geometry();
  if (app_.display().page_places_window()) {
    gtk_window_set_default_size(GTK_WINDOW(window_), int(std::lround(wc.width)), int(std::lround(wc.height)));
    fix_size(int(std::lround(wc.width)), int(std::lround(wc.height)));
    gtk_window_move(GTK_WINDOW(window_), primary.x + int(std::lround(wc.x)), primary.y + int(std::lround(wc.y)));
  } else {
    // The display system keeps the window over the primary monitor.
    gtk_window_set_default_size(GTK_WINDOW(window_), primary.width, primary.height);
    gtk_window_move(GTK_WINDOW(window_), primary.x, primary.y);
  }

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // The display system hears of presses inside the input region and of
  // the pointer leaving it (the keyboard follows them on Wayland).
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     w->app_.display().on_press(GTK_WINDOW(w->window_));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     w->app_.display().on_leave(GTK_WINDOW(w->window_));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     if (w->app_.display().on_close_request(GTK_WINDOW(w->window_))) return TRUE;
                     w->app_.request_exit(0);
                     return TRUE;
                   }),
                   this);
  if (!vc.context_menu) {
    // A ring light has no Back/Reload menu: the menu is swallowed.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  // A page never opens a window of its own: no popups, no browser.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  gtk_widget_realize(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  int functions = GDK_FUNC_MOVE;
  if (wc.resizable) functions |= GDK_FUNC_RESIZE;
  if (wc.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (wc.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (wc.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(functions));
  apply_input_region();

  g_signal_connect(view_, "decide-policy", G_CALLBACK(App::on_decide_policy), &app_);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  primary_ = primary;
  GdkScreen* screen = gtk_widget_get_screen(window_);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  url_ = app_.origin() + "/" + std::string(wc.url);
  webkit_web_view_load_uri(view_, url_.c_str());
  if (wc.visible) {
    gtk_widget_show_all(window_);
    if (wc.focused) gtk_window_present(GTK_WINDOW(window_));
  }
  return std::nullopt;
}

void MainWindow::fix_size(int width, int height) {
  // A layer surface takes the size its output gives it.
  if (config_.window.resizable || !app_.display().page_places_window()) return;
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void MainWindow::on_monitors_changed(GdkScreen*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // The screen and its monitors change together: look once they all have.
  if (w->follow_source_) return;
  w->follow_source_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        w->follow_source_ = 0;
        w->follow_primary_monitor();
        return G_SOURCE_REMOVE;
      },
      w);
}

void MainWindow::follow_primary_monitor() {
  const GdkRectangle was = primary_;
  const GdkRectangle now = primary_monitor_geometry();
  if (!window_ || gdk_rectangle_equal(&was, &now) || now.width <= 0 || now.height <= 0) return;
  primary_ = now;
  const bool covered = asked_size_ == std::pair{was.width, was.height} && asked_position_ == std::pair{0, 0};
  if (!covered || !app_.display().page_places_window()) return;
  // The page sees its viewport resized and lays itself out again.
  asked_size_ = {now.width, now.height};
  fix_size(now.width, now.height);
  gtk_window_resize(GTK_WINDOW(window_), now.width, now.height);
  gtk_window_move(GTK_WINDOW(window_), now.x, now.y);
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->app_.exiting()) return;
  // No page answers for the window now: it takes no pointer input, and the
  // region the dead page declared is forgotten, so that nothing re-applies
  // it before the new page declares its own.
  w->input_region_ = {};
  w->whole_window_input_ = false;
  w->apply_input_region();
  w->settle(Error{"the page's web process ended before window '" + std::string(w->label()) +
                  "' reached its new size or position"});
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "it was ended on request"
                                                                         : "it crashed";
  const gint64 now = g_get_monotonic_time();
  while (!w->crashes_.empty() && now - w->crashes_.front() > kCrashWindowUs) w->crashes_.pop_front();
  w->crashes_.push_back(now);
  if (w->crashes_.size() >= kCrashLimit) {
    std::fprintf(stderr, "GlowHalo: the page's web process ended %zu times within a minute (the last time %s); giving up\n",
                 w->crashes_.size(), why);
    w->app_.request_exit(kExitPageCrashes);
    return;
  }
  std::fprintf(stderr, "GlowHalo: the page's web process ended (%s); loading the page again\n", why);
  // A new web process shows the page again, through the same navigation
  // policy as the first load; the page finds its saved state in storage.
  webkit_web_view_load_uri(w->view_, w->url_.c_str());
}

bool MainWindow::reached(const Pending& p) const {
  if (!window_ || !gtk_widget_get_realized(window_)) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (p.kind == Pending::Kind::Size)
    return gdk_window_get_width(gdk) == p.x && gdk_window_get_height(gdk) == p.y;
  int x = 0, y = 0;
  gdk_window_get_root_origin(gdk, &x, &y);
  return x == p.x && y == p.y && gtk_widget_get_mapped(window_);
}

void MainWindow::settle(std::optional<Error> error) {
  if (!pending_) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.timeout) g_source_remove(p.timeout);
  if (p.settle) g_source_remove(p.settle);
  p.done(std::move(error));
}

void MainWindow::wait_for(Pending pending) {
  if (reached(pending)) {
    pending.done(std::nullopt);
    return;
  }
  pending.timeout = g_timeout_add(kAnswerTimeoutMs, on_timeout, this);
  pending_ = std::move(pending);
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // A region is laid over the window's pixels: a new size needs it again.
  if (event->configure.width != w->width_ || event->configure.height != w->height_) w->apply_input_region();
  if (!w->pending_) return FALSE;
  if (w->reached(*w->pending_)) {
    // Settle after GTK has handled the event itself.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
          auto* w = static_cast<MainWindow*>(self);
          if (w->pending_ && w->reached(*w->pending_)) w->settle(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        w, nullptr);
  } else {
    // The window manager answered with another geometry: wait for what
    // else it sends, then take where the window is.
    if (w->pending_->settle) g_source_remove(w->pending_->settle);
    w->pending_->settle = g_timeout_add(kSettleMs, on_settled, w);
  }
  return FALSE;
}

std::string MainWindow::describe(const Pending& p) const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  int a = 0, b = 0;
  if (p.kind == Pending::Kind::Size) {
    if (gdk) a = gdk_window_get_width(gdk), b = gdk_window_get_height(gdk);
    return "size " + std::to_string(p.x) + "x" + std::to_string(p.y) + " (it is " + std::to_string(a) + "x" +
           std::to_string(b) + ")";
  }
  if (gdk) gdk_window_get_root_origin(gdk, &a, &b);
  return "position " + std::to_string(p.x) + "," + std::to_string(p.y) + " on the screen (it is at " +
         std::to_string(a) + "," + std::to_string(b) + ")";
}

gboolean MainWindow::on_settled(gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (!w->pending_) return G_SOURCE_REMOVE;
  w->pending_->settle = 0;
  if (w->reached(*w->pending_) || (w->window_ && gtk_widget_get_mapped(w->window_))) {
    w->settle(std::nullopt);
  } else {
    w->settle(Error{"window '" + std::string(w->label()) + "' did not take " + w->describe(*w->pending_) +
                    ": the window is not shown"});
  }
  return G_SOURCE_REMOVE;
}

gboolean MainWindow::on_timeout(gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (!w->pending_) return G_SOURCE_REMOVE;
  w->pending_->timeout = 0;
  if (w->reached(*w->pending_)) {
    w->settle(std::nullopt);
    return G_SOURCE_REMOVE;
  }
  // An answer is on its way: it decides.
  if (w->pending_->settle) return G_SOURCE_REMOVE;
  const bool shown = w->window_ && gtk_widget_get_mapped(w->window_);
  w->settle(Error{"window '" + std::string(w->label()) + "' did not take " + w->describe(*w->pending_) + ": " +
                  (shown ? "the window manager did not answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " s"
                         : std::string("the window is not shown"))});
  return G_SOURCE_REMOVE;
}

void MainWindow::set_size(double width, double height, Done done) {
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  // The display system keeps the window over its output.
  if (!app_.display().page_places_window()) return done(std::nullopt);
  int w = int(std::lround(width)), h = int(std::lround(height));
  asked_size_ = {w, h};
  fix_size(w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  wait_for(Pending{Pending::Kind::Size, w, h, std::move(done)});
}

void MainWindow::set_position(double x, double y, Done done) {
  if (!window_) return done(Error{"window '" + std::string(label()) + "' is gone"});
  if (!app_.display().page_places_window()) return done(std::nullopt);
  GdkRectangle primary = primary_monitor_geometry();
  asked_position_ = {int(std::lround(x)), int(std::lround(y))};
  int rx = primary.x + int(std::lround(x)), ry = primary.y + int(std::lround(y));
  gtk_window_move(GTK_WINDOW(window_), rx, ry);
  wait_for(Pending{Pending::Kind::Position, rx, ry, std::move(done)});
}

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
  app_.display().set_visible_region(GTK_WINDOW(window_), region);
  input_region_ = std::move(region);
  whole_window_input_ = false;
  apply_input_region();
  done(std::nullopt);
}

bool MainWindow::can_shape_input() const { return app_.display().can_shape_input(); }

void MainWindow::apply_input_region() {
  if (!window_ || !gtk_widget_get_realized(window_)) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  width_ = gdk_window_get_width(gdk);
  height_ = gdk_window_get_height(gdk);
  app_.display().apply_input_region(GTK_WINDOW(window_), whole_window_input_ ? nullptr : &input_region_);
}

void MainWindow::exit_process(int code) { app_.request_exit(code); }

// ---- the application ------------------------------------------------------

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<App*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri && path && origin_of(uri) == app->origin_) asset = find_asset(app->context_.assets, path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "(no address)");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto& cached = app->asset_cache_[std::size_t(asset - app->context_.assets.data())];
  if (!cached) cached = inflate(*asset);
  if (!cached) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the embedded copy of %s is damaged", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(cached->data(), gssize(cached->size()), nullptr);
  std::string_view mime = asset->mime.substr(0, asset->mime.find(';'));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(cached->size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean App::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer self) {
  auto* app = static_cast<App*>(self);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply answer([reply, js](bool ok, std::string_view text) {
    if (ok) {
      JSCValue* result = jsc_value_new_from_json(js, std::string(text).c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, std::string(text).c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  if (!app->bridge_ || !app->window_) {
    answer.reject("the application is not running");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer.reject("message refused: a call must be sent as JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(app->window_->view());
  std::string origin = origin_of(uri ? uri : "");
  app->bridge_->handle(Sender{app->window_->label(), origin}, text ? text : "", std::move(answer));
  g_free(text);
  return TRUE;
}

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
  auto* app = static_cast<App*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The web view never leaves the embedded page.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && origin_of(uri) == app->origin_) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Why nothing can be stored in the folder `dir` (creating it if need be),
// or nullopt when it can: a file is made there and removed again.
std::optional<std::string> unwritable_reason(const char* dir) {
  if (g_mkdir_with_parents(dir, 0700) != 0) return "cannot create " + std::string(dir) + ": " + std::strerror(errno);
  char* probe = g_build_filename(dir, ".glowhalo-write-XXXXXX", nullptr);
  const int fd = g_mkstemp(probe);
  const int error = errno;
  if (fd >= 0) {
    close(fd);
    g_unlink(probe);
  }
  g_free(probe);
  if (fd < 0) return "cannot write in " + std::string(dir) + ": " + std::strerror(error);
  return std::nullopt;
}

void App::start() {
  const AppConfig& config = *context_.config;
  const std::string identifier(config.identity.identifier);
  char* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  // The page keeps its settings in the web view's local storage under the
  // data folder. Where that cannot be written WebKit keeps them in memory
  // only, and says nothing: the user hears it here, and the ring runs.
  if (!config.web_view.private_mode) {
    if (auto why = unwritable_reason(data_dir))
      std::fprintf(stderr, "GlowHalo: settings will not be kept: %s\n", why->c_str());
  }
  WebKitWebsiteDataManager* data =
      config.web_view.private_mode
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir,
                                            nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitMemoryPressureSettings* pressure = page_memory_pressure_settings();
  web_context_ = pressure ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                           "memory-pressure-settings", pressure, nullptr))
                         : WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (!web_context_) fail_setup("WebKitGTK could not create a web context");

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  const std::string token = make_token();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);
  const std::string script = script_interface(token, config.window.label, display_->can_shape_input(),
                                                    display_->repaint_keeps_input_shape());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  window_ = std::make_unique<MainWindow>(*this, config);
  bridge_ = std::make_unique<Bridge>(config, origin_, token, hooks_.command_handler, hooks_.process_control,
                                     *window_);
  if (config.window.create_at_startup) {
    if (auto error = window_->create(web_context_, content)) fail_setup(error->message);
  }
  g_object_unref(content);

  if (hooks_.setup) {
    if (auto error = hooks_.setup(*this)) fail_setup(error->message);
  }
}

int App::finish() {
  bridge_.reset();
  if (window_) window_->destroy();
  window_.reset();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return exit_code_;
}


}  // namespace

cairo_region_t* region_in_pixels(const InputRegion& region, double scale, int width, int height) {
  std::vector<PixelRect> pixels = rasterize(region, scale, width, height);
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(pixels.size());
  for (const PixelRect& p : pixels) rects.push_back(cairo_rectangle_int_t{p.x, p.y, p.width, p.height});
  return cairo_region_create_rectangles(rects.data(), int(rects.size()));
}

std::unique_ptr<DisplaySystem> choose_display_system() {
  std::string what;
  const WaylandSession wayland = probe_wayland(what);
  const char* gdk_backend = g_getenv("GDK_BACKEND");
  const bool x11_asked = gdk_backend && std::string_view(gdk_backend).starts_with("x11");
  if (wayland == WaylandSession::with_layer_shell && !x11_asked) {
    if (auto display = make_wayland_display()) {
      std::fprintf(stderr, "GlowHalo: native Wayland with layer-shell: %s\n", what.c_str());
      return display;
    }
  }
  if (wayland != WaylandSession::none) {
    std::fprintf(stderr, "GlowHalo: X11 through XWayland (%s%s)\n", what.c_str(),
                 x11_asked ? ", GDK_BACKEND asks for x11" : "");
    return make_x11_display(false);
  }
  std::fprintf(stderr, "GlowHalo: X11 (%s)\n", what.c_str());
  return make_x11_display(true);
}

Error run(const Context& context, Hooks hooks) {
  apply_process_workarounds(kExitPageCrashes);
  std::unique_ptr<DisplaySystem> display = choose_display_system();
  display->select_gdk_backend();
  // WM_CLASS ("glowhalo", "GlowHalo"), whatever the executable is called.
  std::string name(context.config->identity.product_name);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  g_set_prgname(name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{display->describe_open_failure()};
  display->watch_connection(kExitDisplayLost);
  gdk_set_program_class(std::string(context.config->identity.product_name).c_str());
  // The window is created once the loop runs, and the setup hook right
  // after it, before the loop can deliver any page call.
  static App* app = nullptr;
  app = new App(context, std::move(hooks), std::move(display));
  // A polite request to end (the launcher's Quit, a session ending, Ctrl+C)
  // ends like the quit button.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, [](gpointer) -> gboolean {
      app->request_exit(0);
      return G_SOURCE_CONTINUE;
    }, nullptr);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        app->start();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  gtk_main();
  int code = app->finish();
  delete app;
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace appshell::platform
