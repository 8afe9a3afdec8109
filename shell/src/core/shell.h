// Our application shell: a native window with a web view that shows the
// embedded page, a command bridge from page script to native commands, the
// window operations and process exit offered to the page under a grant, and
// an event loop on the main thread.
//
// This header and the core behind it name no toolkit; one back end per
// platform (gtk/) supplies the window, web view and loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/assets.h"
#include "core/config_types.h"
#include "core/result.h"

namespace appshell {

// The answer to one page call. Move-only; the first answer wins and later
// ones are ignored. A reply dropped unanswered answers nothing: the caller
// (the shell) decides what the page then receives.
class Reply {
 public:
  // ok: `text` is a JSON value; otherwise an error message.
  using Sink = std::function<void(bool ok, std::string_view text)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  // A reply moved away leaves nothing to answer behind.
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    sink_ = std::exchange(other.sink_, nullptr);
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(std::string_view json) { finish(true, json); }
  void reject(std::string_view message) { finish(false, message); }
  bool answered() const { return !sink_; }

 private:
  void finish(bool ok, std::string_view text) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, text);
  }
  Sink sink_;
};

// A page's call of one of the program's commands.
struct CommandRequest {
  std::string_view name;
  std::string_view args;  // the named arguments as JSON text, never read by the shell
  Reply reply;
};

// Returns true when it knows the command (and has answered it).
using CommandHandler = std::function<bool(CommandRequest&&)>;

// A window of the running application, borrowed from the shell.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  // The AppKit NSWindow behind this window, or why there is none.
  virtual Result<void*> ns_window() = 0;
  // Where there is no AppKit window: asks the display system to keep this
  // window out of screen capture; the user hears in one line whether it
  // could. Before the window is first shown.
  virtual void keep_out_of_capture() {}
};

class Application {
 public:
  virtual ~Application() = default;
  virtual Window* get_window(std::string_view label) = 0;

  // What the desktop may ask of the ring (desktop/presence.h decides when).
  // Shows the ring's window again as it was, or hides it (the page and its
  // state untouched); a window hidden before the page has placed it is
  // shown see-through until it has, then hidden.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool shown() const = 0;
  // Has the page show its help card.
  virtual void show_help() = 0;
  // Ends the application as the page's quit does (status 0).
  virtual void quit() = 0;
};

using SetupHook = std::function<Result<>(Application&)>;

// What the shell needs to run one application: its configuration, the
// page's files and the window's icons (found by the configuration's icon
// paths, "icons/32x32.png" as "/icons/32x32.png"; never served to the page).
struct Context {
  const AppConfig* config = nullptr;
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedAsset> icons;
  // This run lights the ring only while a camera is on (--when-camera),
  // and keeps that choice for the next starts.
  bool when_camera = false;
};

// What the program runs beside the window for the whole run, acting on the
// application (GlowHalo's: desktop/presence.h, the desktop's ways to show,
// hide and end the ring). Started once, right after the setup hook; ended
// once the loop is over and the window is gone.
class Companion {
 public:
  virtual ~Companion() = default;
};
using CompanionStart = std::function<std::unique_ptr<Companion>(Application&, const Context&)>;

// The service that lets the page end the process with an exit code.
struct ProcessControl {};

class Builder {
 public:
  static Builder defaults() { return Builder{}; }

  Builder& service(ProcessControl) {
    process_control_ = true;
    return *this;
  }
  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& companion(CompanionStart start) {
    companion_ = std::move(start);
    return *this;
  }

  // Creates the configured window, runs the setup hook once and then the
  // event loop on the calling (main) thread. On success it does not
  // return: the process ends inside the loop with the code the page asked
  // for. It returns only the error that kept the application from running.
  Error run(Context context) &&;

 private:
  bool process_control_ = false;
  CommandHandler handler_;
  SetupHook setup_;
  CompanionStart companion_;
};

}  // namespace appshell
