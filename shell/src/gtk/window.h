// The ring's window, the same on every display system: its creation, the
// page's size and position requests and the window manager's answers, the
// input region, and the monitor it covers. The web view inside it is the
// page's (page.h). What differs between X11 and Wayland (placement, the
// input region, the keyboard) sits behind DisplaySystem (display.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge.h"
#include "core/shell.h"
#include "glib/holders.h"
#include "gtk/display.h"

namespace appshell::platform {

class App;
class Page;

class MainWindow final : public Window, public WindowOps {
 public:
  MainWindow(App& app, const AppConfig& config) : app_(app), config_(config) {}
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window with the page's web view in it (with `content`,
  // the page's channel) and loads the page; show() then shows the window
  // as the configuration asks (after the setup hook, which may keep it out
  // of screen capture first).
  Result<> create(Page& page, WebKitUserContentManager* content);
  void show();
  void destroy();

  std::string_view label() const override { return config_.window.label; }
  Result<void*> ns_window() override {
    return Error{"window '" + std::string(label()) + "' is a GTK window: there is no AppKit window behind it"};
  }
  void keep_out_of_capture() override;

  void set_size(double width, double height, Done done) override;
  void set_position(double x, double y, Done done) override;
  void set_ignore_pointer_events(bool ignore, Done done) override;
  void set_input_region(InputRegion region, Done done) override;
  bool can_shape_input() const override;
  void exit_process(int code) override;
  std::string monitors() const override;
  void set_monitor(const std::string& name, Done done) override;

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }

  // Hides the window (unmapped: it takes no pointer and no keys anywhere)
  // or shows it again as it was; the page and its state are untouched.
  void set_shown(bool shown);
  bool shown() const { return shown_; }

  // The page's web process ended: no page answers for the window now, so
  // it takes no pointer input, the region the dead page declared is
  // forgotten, and a request still waiting is refused.
  void on_page_gone();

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

  // The steps of create.
  Result<> create_window();
  void set_first_geometry();
  void connect_input_and_close();
  void realize();
  void follow_monitors();
  // `done`, once the app has heard that the page placed the window.
  Done then_placed(Done done);

  // Size and position requests.
  void fix_size(int width, int height);
  void cover(const GdkRectangle& area);
  bool move_when_resized(int width, int height);
  void move_now();
  bool reached(const Pending& p) const;
  void wait_for(Pending pending);
  void settle(Result<> error);
  void on_timeout();
  void on_settled();
  std::string describe(const Pending& p) const;
  static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer self);

  void apply_input_region();
  GdkMonitor* current_monitor() const;
  void follow_monitor();
  void notify_monitors();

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
  // The monitor the page chose (monitor_name; empty: the primary one, or
  // on a layer surface the compositor's choice), the monitor's geometry as
  // last seen, and the size and place (from its top-left) the page last
  // asked for: a window asked to cover its monitor follows it when it
  // changes.
  std::string monitor_;
  GdkRectangle covered_{0, 0, 0, 0};
  std::optional<std::pair<int, int>> asked_size_, asked_position_;
  glib::Source follow_monitor_;
  // Covering a monitor of another size: the place to move to once the
  // window has the new size (see cover).
  std::optional<GdkRectangle> move_after_resize_;
  glib::Source move_anyway_;  // the window manager gave another size, or none: the move is made all the same
  bool shown_ = true;
  // The connections that call this window back, cut before the window is
  // destroyed.
  std::vector<glib::Signal> signals_;
};

}  // namespace appshell::platform
