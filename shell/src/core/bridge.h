// The command bridge: every message that page script posts to the shell
// arrives here as JSON text, is checked (its form, its sender, the grant)
// and is then carried out or refused with an error text.
//
// A message looks like
//   {"token": "...", "op": "window.setSize", "args": {"width": 1280, "height": 800}}
//   {"token": "...", "op": "command", "name": "get_cursor_position", "args": {}}
//   {"token": "...", "op": "window.setInputRegion", "args": {"annuli": [...], "rects": [...]}}
//   {"token": "...", "op": "window.setMonitor", "args": {"name": "HDMI-1"}}
// The token is handed only to the shell's own script interface in the top
// frame of the embedded page, so a message without it did not come from there.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_types.h"
#include "core/input_region.h"
#include "core/shell.h"

namespace appshell {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Who posted a message: the label of the window whose web view carried it,
// and the origin of the document that web view showed at the time.
struct Sender {
  std::string_view window_label;
  std::string_view origin;
};

// "scheme://host[:port]" of an absolute URI, or "" when it has none.
std::string origin_of(std::string_view uri);

// Called once an operation has taken effect (nullopt) or has failed.
using Done = std::function<void(Result<>)>;

// The window operations a back end carries out for the page.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Each calls `done` once the window has the new size or position.
  virtual void set_size(double width, double height, Done done) = 0;
  virtual void set_position(double x, double y, Done done) = 0;
  virtual void set_ignore_pointer_events(bool ignore, Done done) = 0;
  // Makes `region` the part of the window that takes pointer input.
  virtual void set_input_region(InputRegion region, Done done) = 0;
  // Whether this window can take a region of input at all (the shell
  // then offers the page setInputRegion).
  virtual bool can_shape_input() const = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit_process(int code) = 0;
  // The attached monitors and the one the window covers, as JSON text:
  //   {"monitors": [{"name", "x", "y", "width", "height", "scale", "primary"}],
  //    "current": name or null}
  // in logical units of the screen. A back end without monitors has none.
  virtual std::string monitors() const { return R"({"monitors":[],"current":null})"; }
  // Has the window cover the monitor called `name` (a name monitors()
  // gave), and calls `done` once it does; refused when no monitor of that
  // name is attached.
  virtual void set_monitor(const std::string& /*name*/, Done done) {
    done(Error{"window.setMonitor refused: this window cannot change its monitor"});
  }
};

// Runs operations one after another, each starting when the one before it
// has finished, so that they take effect in the order they were issued.
class OpQueue {
 public:
  using Op = std::function<void(Done)>;
  void push(Op op);

 private:
  void run_next();
  std::deque<Op> ops_;
  bool running_ = false;
  bool draining_ = false;
};

// `text` from the page as a refusal quotes it: one line of valid UTF-8 of
// at most 64 bytes (longer text is cut on a character boundary and ends in
// "..."), control characters written as \u escapes, stray bytes as U+FFFD.
std::string shown(std::string_view text);

// Why `sender` may not call shell operation `op`, or nullopt if it may.
std::optional<std::string> check_grant(const Grant& grant, std::string_view app_origin,
                                       const Sender& sender, std::string_view op);

class Bridge {
 public:
  Bridge(const AppConfig& config, std::string app_origin, std::string token,
         CommandHandler handler, bool process_control, WindowOps& ops);

  void handle(const Sender& sender, std::string_view message, Reply reply);

 private:
  void command(std::string_view name, std::string_view args, Reply reply);
  // Queues a window operation behind the earlier ones; its outcome
  // answers `reply`.
  void enqueue(Reply reply, std::function<void(Done)> apply);
  // The same for an operation that answers with a JSON value.
  void enqueue_value(Reply reply, std::function<std::string()> value);

  const AppConfig& config_;
  std::string app_origin_;
  std::string token_;
  CommandHandler handler_;
  bool process_control_;
  WindowOps& ops_;
  OpQueue queue_;
};

}  // namespace appshell
