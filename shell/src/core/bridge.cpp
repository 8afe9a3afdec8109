/*
 * Takes a message through a fixed row of checks, then runs it as a program command or a window
 * operation. Bridge::handle does the checking and answers a refusal at once through the reply.
 * Accepted window operations go through enqueue or enqueue_value into the OpQueue, whose callbacks
 * answer the page and start the next operation. Commands and process.exit bypass that queue. The
 * queue's flags have no lock, so handle and the completion callbacks have to run on one thread.
 */
#include "core/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/json.h"

namespace appshell {

using json::Value;
using Kind = json::Value::Kind;

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

void OpQueue::push(Op op) {
  ops_.push_back(std::move(op));
  if (!running_) run_next();
}

void OpQueue::run_next() {
  // An operation may finish at once, inside its own call; the loop below
  // then starts the next one instead of recursing.
  if (draining_) return;
  // While this is set, an operation that finishes inside its own call gets an immediate return
  // from run_next, and the loop picks up the next one. If it finishes later, the loop has already
  // ended with running_ true, and the callback restarts it.
  draining_ = true;
  while (!running_ && !ops_.empty()) {
    Op op = std::move(ops_.front());
    ops_.pop_front();
    // Set before the call, because the operation may call back at once and clear it; setting it
    // afterwards would block the queue for good.
    running_ = true;
    // A second call of the same callback must do nothing, or it would clear running_ while a later
    // operation is under way and let two overlap. An operation that never calls back holds up
    // everything behind it.
    auto finished = std::make_shared<bool>(false);
    op([this, finished](Result<>) {
      if (*finished) return;
      *finished = true;
      running_ = false;
      run_next();
    });
  }
  draining_ = false;
}

namespace {

// The length of the UTF-8 sequence starting at `text[i]`, or 0 when the
// bytes there are not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t len;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr unsigned kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses code points written longer than needed (C0 80 decodes to 0, below the 0x80 that two
  // bytes require), surrogates, and values past the end of Unicode.
  if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string shown(std::string_view text) {
  // Each character as it is written: control characters as \u escapes
  // (a NUL would end the reason where it is passed on as a C string),
  // bytes that are no UTF-8 as U+FFFD.
  constexpr std::size_t kMax = 64, kCut = kMax - 3;
  std::string out;
  std::size_t cut = std::string::npos;  // where "..." goes if it is too long
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_length(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view piece = text.substr(i, len);
    char escape[8];
    if (len == 0) {
      piece = "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      piece = escape;
    }
    // Remembers the last character boundary that still leaves room for the three dots. The text is
    // not cut yet, since it may still end within 64 bytes: 64 letters come back whole, while 70
    // are cut to 61 plus "...".
    if (cut == std::string::npos && out.size() + piece.size() > kCut) cut = out.size();
    out += piece;
    if (out.size() > kMax) {
      out.resize(cut);
      return out + "...";
    }
    // An invalid byte advances by one, so each gets its own U+FFFD and the loop cannot stall on a
    // length of 0.
    i += len ? len : 1;
  }
  return out;
}

std::optional<std::string> check_grant(const Grant& grant, std::string_view app_origin,
                                       const Sender& sender, std::string_view op) {
  // Page-supplied text is quoted through shown, while the grant's own label comes from the
  // configuration and is inserted as it is.
  if (sender.window_label != grant.window_label)
    return "'" + shown(op) + "' is not permitted in window '" + shown(sender.window_label) +
           "': the grant covers only window '" + std::string(grant.window_label) + "'";
  if (sender.origin != app_origin)
    return "'" + shown(op) + "' is not permitted for content from '" + shown(sender.origin) +
           "': the grant covers only the embedded page";
  if (std::find(grant.operations.begin(), grant.operations.end(), op) == grant.operations.end())
    return "'" + shown(op) + "' is not permitted: window '" + std::string(grant.window_label) +
           "' is not granted this operation";
  return std::nullopt;
}

namespace {

// Sizes and positions beyond this are no window anyone can see; X11
// coordinates end at 32767 anyway.
constexpr double kMaxCoordinate = 32767;
// Longer than any output's name.
constexpr std::size_t kMaxMonitorName = 256;

// A missing args object, a missing key, another type and a non-finite number all give nullopt, so
// callers need one refusal for them. A numeric string is not converted.
std::optional<double> number_arg(const Value* args, std::string_view key) {
  const Value* v = args ? args->find(key) : nullptr;
  if (!v || !v->is(Kind::Number) || !std::isfinite(v->number)) return std::nullopt;
  return v->number;
}

// Answers `reply` from a window operation's outcome.
Done answer(Reply reply) {
  // std::function needs a copyable callable, so the reply is held by a shared pointer and every
  // copy of the callback answers the same one.
  auto shared = std::make_shared<Reply>(std::move(reply));
  return [shared](Result<> error) {
    if (error) shared->reject(error->message);
    else shared->resolve("null");
  };
}

}  // namespace

// config and ops are kept as references and must outlive the bridge. Queued callbacks also hold
// `this`, so the bridge must still exist when they run.
Bridge::Bridge(const AppConfig& config, std::string app_origin, std::string token,
               CommandHandler handler, bool process_control, WindowOps& ops)
    : config_(config),
      app_origin_(std::move(app_origin)),
      token_(std::move(token)),
      handler_(std::move(handler)),
      process_control_(process_control),
      ops_(ops) {}

void Bridge::handle(const Sender& sender, std::string_view message, Reply reply) {
  // The size is checked before parsing, so an oversized message costs no parse.
  if (message.size() > kMaxMessageBytes) {
    reply.reject("message refused: " + std::to_string(message.size()) + " bytes is more than the " +
                 std::to_string(kMaxMessageBytes) + " a call may carry");
    return;
  }
  auto [parsed, error] = json::parse(message);
  if (!parsed) {
    reply.reject("message refused: not valid JSON (" + error.message + ")");
    return;
  }
  const Value& root = *parsed;
  if (!root.is(Kind::Object)) {
    reply.reject("message refused: a call must be a JSON object");
    return;
  }
  const Value* token = root.find("token");
  if (!token || !token->is(Kind::String) || token->string != token_) {
    reply.reject("message refused: it did not come from the shell's script interface of this page");
    return;
  }
  const Value* op_value = root.find("op");
  if (!op_value || !op_value->is(Kind::String)) {
    reply.reject("message refused: 'op' must be the name of an operation");
    return;
  }
  // This view points into the parsed message, which is gone when handle returns. Work that is
  // queued must therefore capture its own copies, as the lambdas below do.
  const std::string_view op = op_value->string;
  const Value* args = root.find("args");
  if (args && !args->is(Kind::Object) && !args->is(Kind::Null)) {
    reply.reject("'" + shown(op) + "' refused: 'args' must be an object");
    return;
  }

  if (op == "command") {
    // Program commands need no grant, but answer only the embedded page of
    // the granted window.
    if (sender.window_label != config_.grant.window_label || sender.origin != app_origin_) {
      reply.reject("command refused: commands answer only the embedded page of window '" +
                   std::string(config_.grant.window_label) + "'");
      return;
    }
    const Value* name = root.find("name");
    if (!name || !name->is(Kind::String)) {
      reply.reject("command refused: 'name' must be a string");
      return;
    }
    // Only an absent args becomes "{}"; an explicit null is not replaced.
    command(name->string, args ? args->raw : std::string_view("{}"), std::move(reply));
    return;
  }

  if (auto refused = check_grant(config_.grant, app_origin_, sender, op)) {
    reply.reject(*refused);
    return;
  }

  if (op == "window.setSize") {
    auto w = number_arg(args, "width"), h = number_arg(args, "height");
    if (!w || !h || *w <= 0 || *h <= 0 || *w > kMaxCoordinate || *h > kMaxCoordinate) {
      reply.reject("window.setSize refused: width and height must be numbers above 0 and at most 32767");
      return;
    }
    enqueue(std::move(reply), [this, w = *w, h = *h](Done done) { ops_.set_size(w, h, std::move(done)); });
  } else if (op == "window.setPosition") {
    auto x = number_arg(args, "x"), y = number_arg(args, "y");
    if (!x || !y || std::abs(*x) > kMaxCoordinate || std::abs(*y) > kMaxCoordinate) {
      reply.reject("window.setPosition refused: x and y must be numbers from -32767 to 32767");
      return;
    }
    enqueue(std::move(reply), [this, x = *x, y = *y](Done done) { ops_.set_position(x, y, std::move(done)); });
  } else if (op == "window.setIgnorePointerEvents") {
    const Value* ignore = args ? args->find("ignore") : nullptr;
    if (!ignore || !ignore->is(Kind::Bool)) {
      reply.reject("window.setIgnorePointerEvents refused: 'ignore' must be true or false");
      return;
    }
    enqueue(std::move(reply), [this, ignore = ignore->boolean](Done done) {
      ops_.set_ignore_pointer_events(ignore, std::move(done));
    });
  } else if (op == "window.setInputRegion") {
    // Asked before the region is parsed, so a window without this ability gives that reason even
    // for malformed arguments.
    if (!ops_.can_shape_input()) {
      reply.reject("window.setInputRegion refused: this window cannot take a region of input on this display");
      return;
    }
    auto region = parse_input_region(args);
    if (const Error* why = error_of(region)) {
      reply.reject("window.setInputRegion refused: " + why->message);
      return;
    }
    // The lambda is mutable so that it can move the region out, which is fine because the queue
    // runs each operation once.
    enqueue(std::move(reply), [this, region = std::get<InputRegion>(std::move(region))](Done done) mutable {
      ops_.set_input_region(std::move(region), std::move(done));
    });
  } else if (op == "window.monitors") {
    // The monitors are read when the operation's turn comes, so the answer reflects a setMonitor
    // issued before it.
    enqueue_value(std::move(reply), [this] { return ops_.monitors(); });
  } else if (op == "window.setMonitor") {
    const Value* name = args ? args->find("name") : nullptr;
    if (!name || !name->is(Kind::String) || name->string.empty() || name->string.size() > kMaxMonitorName) {
      reply.reject("window.setMonitor refused: 'name' must be a monitor's name, as window.monitors gives it");
      return;
    }
    enqueue(std::move(reply), [this, name = name->string](Done done) { ops_.set_monitor(name, std::move(done)); });
  } else if (op == "process.exit") {
    // The grant alone is not enough for this operation; process control must be enabled as well.
    if (!process_control_) {
      reply.reject("process.exit refused: the process-control service is not installed");
      return;
    }
    auto code = number_arg(args, "code");
    if (!code || *code != std::floor(*code) || *code < 0 || *code > 255) {
      reply.reject("process.exit refused: 'code' must be a whole number from 0 to 255");
      return;
    }
    // Answered before the exit is requested, since that ends the event loop. This skips the queue,
    // so window operations still waiting are not finished first.
    reply.resolve("null");
    ops_.exit_process(static_cast<int>(*code));
  } else {
    reply.reject("'" + shown(op) + "' refused: this shell does not provide that operation");
  }
}

void Bridge::enqueue(Reply reply, std::function<void(Done)> apply) {
  queue_.push([apply = std::move(apply), done = answer(std::move(reply))](Done next) {
    apply([done, next](Result<> error) {
      // The page gets its answer before the next operation starts. The queue is told to go on even
      // after a failure, so one refused operation does not stop the later ones.
      done(std::move(error));
      next(std::nullopt);
    });
  });
}

void Bridge::enqueue_value(Reply reply, std::function<std::string()> value) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  queue_.push([shared, value = std::move(value)](Done next) {
    shared->resolve(value());
    next(std::nullopt);
  });
}

void Bridge::command(std::string_view name, std::string_view args, Reply reply) {
  // The handler answers through the request's reply, or takes it away to
  // answer later. Whatever it leaves in the request unanswered is rejected
  // here, so the page's promise always settles.
  CommandRequest request{name, args, std::move(reply)};
  // An empty handler_ and a handler that returns false both end as "not found". The other reject
  // runs even after a proper answer, so it counts on Reply ignoring a further answer.
  bool handled = handler_ && handler_(std::move(request));
  if (!handled) request.reply.reject("command '" + shown(name) + "' not found");
  else request.reply.reject("command '" + shown(name) + "' gave no answer");
}

}  // namespace appshell
