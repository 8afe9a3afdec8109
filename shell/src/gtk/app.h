// The application under GTK 3 and WebKitGTK, the same on every display
// system: its start once the loop runs, the loop, the signals that end it
// politely, showing and hiding the ring for whoever asks (the core's
// Application), and its end with the status the page asked for. The page
// is page.h's, the window window.h's; platform::run (core/platform.h) is
// defined here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bridge.h"
#include "core/exit_status.h"
#include "core/platform.h"
#include "core/shell.h"
#include "glib/holders.h"
#include "gtk/display.h"
#include "gtk/page.h"
#include "gtk/window.h"

namespace appshell::platform {

// Says why start-up failed ("Failed to setup app: ...") and ends the
// process with status 101.
[[noreturn]] void fail_setup(const std::string& message);

class App final : public Application {
 public:
  App(const Context& context, Hooks hooks, std::unique_ptr<DisplaySystem> display);

  Window* get_window(std::string_view label) override {
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }
  void show() override;
  void hide() override;
  bool shown() const override;
  void show_help() override;
  void quit() override { request_exit(exit_status::kDone); }

  // Creates the web context, the window and its page, runs the setup hook,
  // then starts the companion; a failure ends the process (status 101).
  void start();
  bool exiting() const { return exiting_; }
  // Ends the loop once the reply to the page's call has gone out.
  void request_exit(int code);
  int exit_code() const { return exit_code_; }

  // The page has placed the window (its setPosition or setMonitor answered).
  void on_placed();

  const AppConfig& config() const { return *context_.config; }
  DisplaySystem& display() const { return *display_; }
  std::span<const EmbeddedAsset> icons() const { return context_.icons; }
  Bridge* bridge() const { return bridge_.get(); }

 private:
  // Runs what is still pending in the loop when it goes: the page side's
  // last events, and the answer to a Quit.
  struct PendingEvents {
    PendingEvents() = default;
    PendingEvents(const PendingEvents&) = delete;
    PendingEvents& operator=(const PendingEvents&) = delete;
    ~PendingEvents();
  };

  void hide_until_placed();
  void end_hiding_until_placed(bool hide);

  // Torn down in the reverse of this order: the bridge, the window, the
  // page (its web context), what they left pending, and only then the
  // companion (the control service answers a Quit before it goes) and the
  // display system.
  Context context_;
  Hooks hooks_;
  std::unique_ptr<DisplaySystem> display_;
  int exit_code_ = 0;
  bool exiting_ = false;  // from the exit request on, nothing is shown or hidden
  std::unique_ptr<Companion> companion_;
  PendingEvents pending_events_;
  Page page_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Bridge> bridge_;
  // Hidden before the page has placed the window (a hidden window cannot
  // be placed): shown see-through until it has, then hidden.
  bool placed_ = false;
  bool hiding_until_placed_ = false;
  glib::Source hiding_until_placed_limit_;
};

}  // namespace appshell::platform
