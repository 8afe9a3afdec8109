// The GTK 3 + WebKitGTK back end of the shell, the same on every display
// system: its two classes, shared by the files that define them by concern.
//   app.cpp      the application: start, the loop, exit, signals
//   page.cpp     the page: the web context and its data, the
//                glowhalo:// scheme, the script messages, where the web
//                view may go, the web process ending and starting again
//   window.cpp   the window: its creation, the size and position
//                requests, the input region, the monitor it covers
//   display.cpp  choosing the display system
// What differs between X11 and Wayland (placement, the input region, the
// keyboard) sits behind DisplaySystem (display.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge.h"
#include "desktop/camera_watch.h"
#include "desktop/choices.h"
#include "glib/holders.h"
#include "gtk/display.h"
#include "core/platform.h"
#include "desktop/remote_control.h"
#include "desktop/tray.h"

namespace appshell::platform {

// The page's origin: the embedded files under glowhalo://app/.
inline constexpr std::string_view kScheme = "glowhalo";
inline constexpr std::string_view kHost = "app";

inline constexpr int kExitDisplayLost = 102;  // see DisplaySystem::watch_connection
inline constexpr int kExitPageCrashes = 103;

// Says why start-up failed and ends the process with status 101.
[[noreturn]] void fail_setup(const std::string& message);

class App;

class MainWindow final : public Window, public WindowOps {
 public:
  MainWindow(App& app, const AppConfig& config) : app_(app), config_(config) {}
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window with its web view on `context`, loads the page and
  // shows the window as the configuration asks.
  std::optional<Error> create(WebKitWebContext* context, WebKitUserContentManager* content);
  void destroy();

  std::string_view label() const override { return config_.window.label; }
  std::variant<void*, Error> ns_window() override {
    return Error{"window '" + std::string(label()) + "' is an X11 window: there is no AppKit window behind it"};
  }

  void set_size(double width, double height, Done done) override;
  void set_position(double x, double y, Done done) override;
  void set_ignore_pointer_events(bool ignore, Done done) override;
  void set_input_region(InputRegion region, Done done) override;
  bool can_shape_input() const override;
  void exit_process(int code) override;
  std::string monitors() const override;
  void set_monitor(const std::string& name, Done done) override;

  WebKitWebView* view() const { return view_; }

  // Hides the window (unmapped: it takes no pointer and no keys anywhere)
  // or shows it again as it was; the page and its state are untouched.
  void set_shown(bool shown);
  bool shown() const { return shown_; }

 private:
  // A size or position request the window manager has not answered yet.
  struct Pending {
    // Cover: a monitor's place and size at once. Output: a surface mapped
    // anew on another output, done once it is.
    enum class Kind { Size, Position, Cover, Output } kind;
    int x, y;  // target size or root position, in logical units
    Done done;
    glib::Source timeout;  // no answer yet: refused when it fires
    glib::Source settle;   // answered otherwise: done when it fires
    int width = 0, height = 0;  // Cover: the size
  };

  GtkWidget* widget() const { return window_.get(); }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }

  // The steps of create (window.cpp, but for page.cpp's).
  std::optional<Error> create_window();
  std::optional<Error> add_view(WebKitWebContext* context, WebKitUserContentManager* content);
  void set_first_geometry();
  void connect_input_and_close();
  void realize();
  void follow_monitors();
  void load_page();
  void show();

  // Size and position requests.
  void fix_size(int width, int height);
  bool reached(const Pending& p) const;
  void wait_for(Pending pending);
  void settle(std::optional<Error> error);
  void on_timeout();
  void on_settled();
  std::string describe(const Pending& p) const;
  static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer self);

  void apply_input_region();
  GdkMonitor* current_monitor() const;
  void follow_monitor();
  void notify_monitors();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  App& app_;
  const AppConfig& config_;
  glib::Weak<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;
  std::optional<Pending> pending_;
  glib::Source reached_check_;  // the window has what is pending: done once GTK is through with the event
  // What takes pointer input: the page's region, or the whole window. Empty
  // until the page declares one, so that a page still loading never takes
  // the desktop's clicks.
  InputRegion input_region_;
  bool whole_window_input_ = false;
  int width_ = 0, height_ = 0;  // the size the input region was applied at
  std::string url_;             // the page, loaded again after a crash
  std::deque<gint64> crashes_;  // when the web process ended, the last minute
  // The monitor the page chose (monitor_name; empty: the primary one, or
  // on a layer surface the compositor's choice), the monitor's geometry as
  // last seen, and the size and place (from its top-left) the page last
  // asked for: a window asked to cover its monitor follows it when it
  // changes.
  std::string monitor_;
  GdkRectangle covered_{0, 0, 0, 0};
  std::optional<std::pair<int, int>> asked_size_, asked_position_;
  glib::Source follow_monitor_;
  bool shown_ = true;
  // The connections that call this window back, cut before the window is
  // destroyed.
  std::vector<glib::Signal> signals_;
};

class App final : public Application {
 public:
  App(const Context& context, Hooks hooks, std::unique_ptr<DisplaySystem> display);

  Window* get_window(std::string_view label) override {
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }

  // Creates the web context, the window and its page, then runs the setup
  // hook; a failure ends the process (status 101).
  void start();
  bool exiting() const { return exiting_; }
  // Ends the loop once the reply to the page's call has gone out.
  void request_exit(int code);
  // Destroys the window and the web context; returns the exit status.
  int finish();

  // Shows or hides the ring's window (the command line, D-Bus, the tray,
  // the cameras), and tells those who follow it.
  void set_visible(bool visible);
  bool visible() const { return window_ && window_->shown() && !hiding_at_start_; }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  const AppConfig& config() const { return *context_.config; }
  DisplaySystem& display() const { return *display_; }
  std::span<const EmbeddedAsset> icons() const { return context_.icons; }
  const std::string& origin() const { return origin_; }

 private:
  // The page's side of start (page.cpp).
  WebKitWebContext* create_web_context();
  WebKitUserContentManager* create_content_manager(const std::string& token);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  // The tray, the camera mode and the login start (app.cpp).
  void start_choices();
  bool watch_cameras();
  void set_camera_mode(bool on);
  void set_autostart(bool on);
  void write_autostart_entry();
  void watch_autostart_entry();
  void show_help();
  void end_hiding_at_start(bool hide);
  TrayState tray_state() const;
  TrayIcon tray_icon() const;

  Context context_;
  Hooks hooks_;
  std::unique_ptr<DisplaySystem> display_;
  std::string origin_;
  std::vector<std::optional<std::string>> asset_cache_;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WindowOps> page_ops_;  // the window as the page's calls reach it
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<RemoteControl> remote_;  // the command line's way in
  std::unique_ptr<ChoiceStore> choices_;
  std::unique_ptr<CameraWatch> cameras_;  // while the ring follows the cameras
  std::unique_ptr<Tray> tray_;
  GFileMonitor* autostart_monitor_ = nullptr;
  // Started to light only while a camera is on, and none is: the window is
  // shown see-through until the page has placed it (a hidden window cannot
  // be placed), then hidden.
  bool hiding_at_start_ = false;
  glib::Source hiding_at_start_limit_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace appshell::platform
