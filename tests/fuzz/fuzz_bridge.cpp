// Fuzzes the bridge as the page (or anything else in the web view) reaches
// it: message text, sender and the order in which the window answers.
//
// The input is a small script, one line each:
//   @<label> <origin>   later messages come from this sender (at first:
//                       window "main" showing the embedded page)
//   %<flags>            'x': the process-control service is not installed;
//                       's': the window completes operations at once;
//                       'n': the window cannot take an input region
//   +  /  -             the window completes its oldest pending operation
//                       (- with an error)
//   ~                   the command handler answers what it kept for later
//   anything else       a message posted to the bridge
// At the end every pending operation and kept reply is completed.
//
// A model of the checks says, for every message, whether it may reach the
// window or the command handler. Any broken invariant traps:
// - the window operations, the exits and the commands that happen are
//   exactly those of the messages whose token matches, whose sender is
//   window "main" at the embedded origin, whose operation is granted and
//   whose arguments are within the bridge's limits, in the order sent,
//   with their arguments;
// - whatever reaches the window is finite and within those limits;
// - every message is answered exactly once, and as its outcome says;
//   answers are JSON text, refusals a readable reason.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.h"
#include "core/json.h"
#include "app/config.h"
#include "region_model.h"

namespace {

using appshell::Done;
using appshell::Error;
using appshell::Reply;
using appshell::Sender;
using appshell::json::Value;
using Kind = Value::Kind;

constexpr std::string_view kOrigin = "glowhalo://app";
constexpr std::string_view kToken = "0123456789abcdef";
constexpr double kMaxCoordinate = 32767;
constexpr std::string_view kWindowError = "the window manager refused";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

using fuzz::kModelMaxAnnuli;
using fuzz::kModelMaxExtent;
using fuzz::kModelMaxRects;
using fuzz::within;

// One window operation as the window saw it: its kind and its numbers
// (for a region: x, y, inner, outer of each ring, then x, y, width,
// height of each rectangle, with the number of rings first).
struct Op {
  enum Kind { Size, Position, Ignore, Region } kind;
  std::vector<double> numbers;
  bool operator==(const Op& o) const {
    if (kind != o.kind || numbers.size() != o.numbers.size()) return false;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (std::memcmp(&numbers[i], &o.numbers[i], sizeof(double)) != 0) return false;
    return true;
  }
};


struct Answer {
  int calls = 0;
  bool ok = false;
  std::string text;
};

struct Posted {
  std::string message;
  bool clean_sender = false;
  bool utf8 = false;  // the message is valid UTF-8
  std::shared_ptr<Answer> answer;
  // What the model expects of it.
  enum class Expect { Refused, WindowOp, Exit, Command } expect = Expect::Refused;
  std::string command;  // for Command
};

class FakeWindow : public appshell::WindowOps {
 public:
  void set_size(double w, double h, Done done) override {
    check(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w <= kMaxCoordinate && h <= kMaxCoordinate);
    arrive(Op{Op::Size, {w, h}}, std::move(done));
  }
  void set_position(double x, double y, Done done) override {
    check(std::isfinite(x) && std::isfinite(y) && std::abs(x) <= kMaxCoordinate && std::abs(y) <= kMaxCoordinate);
    arrive(Op{Op::Position, {x, y}}, std::move(done));
  }
  void set_ignore_pointer_events(bool ignore, Done done) override {
    arrive(Op{Op::Ignore, {ignore ? 1.0 : 0.0}}, std::move(done));
  }
  void set_input_region(appshell::InputRegion region, Done done) override {
    check(can_shape);
    check(region.annuli.size() <= kModelMaxAnnuli && region.rects.size() <= kModelMaxRects);
    Op op{Op::Region, {double(region.annuli.size())}};
    for (const auto& a : region.annuli) {
      check(within(a.x, -kMaxCoordinate, kMaxCoordinate) && within(a.y, -kMaxCoordinate, kMaxCoordinate));
      check(within(a.inner, 0, kModelMaxExtent) && within(a.outer, a.inner, kModelMaxExtent));
      op.numbers.insert(op.numbers.end(), {a.x, a.y, a.inner, a.outer});
    }
    for (const auto& r : region.rects) {
      check(within(r.x, -kMaxCoordinate, kMaxCoordinate) && within(r.y, -kMaxCoordinate, kMaxCoordinate));
      check(within(r.width, 0, kModelMaxExtent) && within(r.height, 0, kModelMaxExtent));
      op.numbers.insert(op.numbers.end(), {r.x, r.y, r.width, r.height});
    }
    arrive(std::move(op), std::move(done));
  }
  bool can_shape_input() const override { return can_shape; }
  void exit_process(int code) override {
    check(code >= 0 && code <= 255);
    exits.push_back(code);
  }

  void arrive(Op op, Done done) {
    // The bridge runs one operation at a time.
    check(pending.empty());
    ops.push_back(op);
    outcomes.push_back(true);
    if (at_once) {
      done(std::nullopt);
      return;
    }
    pending.push_back({std::move(done), ops.size() - 1});
  }

  // Completes the oldest pending operation; false when there is none.
  bool complete(bool ok) {
    if (pending.empty()) return false;
    auto [done, index] = std::move(pending.front());
    pending.pop_front();
    outcomes[index] = ok;
    if (ok) done(std::nullopt);
    else done(Error{std::string(kWindowError)});
    // Completing twice changes nothing.
    if (ok) done(Error{"late"});
    else done(std::nullopt);
    return true;
  }

  bool at_once = false;
  bool can_shape = true;
  std::vector<Op> ops;
  std::vector<bool> outcomes;
  std::vector<int> exits;
  std::deque<std::pair<Done, std::size_t>> pending;
};

// The command handler: a few names with different habits.
struct Commands {
  std::vector<std::string> seen;
  std::vector<Reply> kept;

  bool handle(appshell::CommandRequest&& request) {
    seen.emplace_back(request.name);
    // The arguments handed on are one whole JSON value.
    auto [args, error] = appshell::json::parse(request.args);
    check(args && (args->is(Kind::Object) || args->is(Kind::Null)));
    if (request.name == "get_cursor_position") {
      request.reply.resolve("[1.5,-2.0]");
      return true;
    }
    if (request.name == "later") {
      kept.push_back(std::move(request.reply));
      return true;
    }
    if (request.name == "silent") return true;  // the bridge answers for it
    if (request.name == "twice") {
      request.reply.resolve("1");
      request.reply.resolve("2");
      return true;
    }
    return false;
  }

  void answer_kept() {
    for (Reply& r : kept) r.resolve("\"late\"");
    kept.clear();
  }
};

std::optional<double> number(const Value* args, std::string_view key) {
  const Value* v = args ? args->find(key) : nullptr;
  if (!v || !v->is(Kind::Number) || !std::isfinite(v->number)) return std::nullopt;
  return v->number;
}

// The region a "window.setInputRegion" call declares, as the window would
// see it, or nullopt when the rules the page is told refuse it.
std::optional<Op> expected_region(const Value* args) {
  auto region = fuzz::model_region(args);
  if (!region) return std::nullopt;
  Op op{Op::Region, {double(region->annuli.size())}};
  for (const auto& a : region->annuli) op.numbers.insert(op.numbers.end(), a.begin(), a.end());
  for (const auto& r : region->rects) op.numbers.insert(op.numbers.end(), r.begin(), r.end());
  return op;
}

// The model: what a message may do, given its sender.
void expect(Posted& p, const Sender& sender, bool process_control, bool can_shape, const appshell::Grant& grant,
            std::vector<Op>& window_ops, std::vector<int>& exits) {
  auto [root, error] = appshell::json::parse(p.message);
  if (p.message.size() > appshell::kMaxMessageBytes || !root || !root->is(Kind::Object)) return;
  const Value* token = root->find("token");
  if (!token || !token->is(Kind::String) || token->string != kToken) return;
  const Value* op_value = root->find("op");
  if (!op_value || !op_value->is(Kind::String)) return;
  const std::string& op = op_value->string;
  const Value* args = root->find("args");
  if (args && !args->is(Kind::Object) && !args->is(Kind::Null)) return;
  const bool from_page = sender.window_label == "main" && sender.origin == kOrigin;
  if (!from_page) return;
  if (op == "command") {
    const Value* name = root->find("name");
    if (!name || !name->is(Kind::String)) return;
    p.expect = Posted::Expect::Command;
    p.command = name->string;
    return;
  }
  bool granted = false;
  for (std::string_view g : grant.operations) granted = granted || g == op;
  if (!granted) return;
  if (op == "window.setSize") {
    auto w = number(args, "width"), h = number(args, "height");
    if (!w || !h || *w <= 0 || *h <= 0 || *w > kMaxCoordinate || *h > kMaxCoordinate) return;
    window_ops.push_back(Op{Op::Size, {*w, *h}});
  } else if (op == "window.setPosition") {
    auto x = number(args, "x"), y = number(args, "y");
    if (!x || !y || std::abs(*x) > kMaxCoordinate || std::abs(*y) > kMaxCoordinate) return;
    window_ops.push_back(Op{Op::Position, {*x, *y}});
  } else if (op == "window.setIgnorePointerEvents") {
    const Value* ignore = args ? args->find("ignore") : nullptr;
    if (!ignore || !ignore->is(Kind::Bool)) return;
    window_ops.push_back(Op{Op::Ignore, {ignore->boolean ? 1.0 : 0.0}});
  } else if (op == "window.setInputRegion") {
    auto region = can_shape ? expected_region(args) : std::nullopt;
    if (!region) return;
    window_ops.push_back(std::move(*region));
  } else if (op == "process.exit") {
    auto code = number(args, "code");
    if (!process_control || !code || *code != std::floor(*code) || *code < 0 || *code > 255) return;
    exits.push_back(static_cast<int>(*code));
    p.expect = Posted::Expect::Exit;
    return;
  } else {
    return;
  }
  p.expect = Posted::Expect::WindowOp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const appshell::AppConfig& config = glowhalo::app_config();

  FakeWindow window;
  Commands commands;
  bool process_control = true;
  std::string label = "main", origin = std::string(kOrigin);
  std::vector<Posted> posted;
  std::vector<Op> expected_ops;
  std::vector<int> expected_exits;

  // Options come first, so that the bridge is made with them.
  if (input.starts_with('%')) {
    std::string_view flags = input.substr(0, input.find('\n'));
    process_control = flags.find('x') == std::string_view::npos;
    window.at_once = flags.find('s') != std::string_view::npos;
    window.can_shape = flags.find('n') == std::string_view::npos;
    input.remove_prefix(std::min(input.size(), flags.size() + 1));
  }

  {
    appshell::Bridge bridge(
        config, std::string(kOrigin), std::string(kToken),
        [&commands](appshell::CommandRequest&& r) { return commands.handle(std::move(r)); }, process_control,
        window);

    while (!input.empty()) {
      std::size_t end = input.find('\n');
      std::string_view line = input.substr(0, end);
      input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

      if (line.starts_with('@')) {
        line.remove_prefix(1);
        std::size_t space = line.find(' ');
        label = std::string(line.substr(0, space));
        origin = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
        continue;
      }
      if (line == "+" || line == "-") {
        window.complete(line == "+");
        continue;
      }
      if (line == "~") {
        commands.answer_kept();
        continue;
      }

      Posted& p = posted.emplace_back();
      p.message = std::string(line);
      // The sender's label and origin come from the shell itself (UTF-8,
      // no NUL); page text arrives as UTF-8, and a refusal that quotes it
      // must stay so.
      p.clean_sender = valid_utf8(label) && valid_utf8(origin) && label.find('\0') == std::string::npos &&
                       origin.find('\0') == std::string::npos;
      p.utf8 = valid_utf8(p.message);
      p.answer = std::make_shared<Answer>();
      Sender sender{label, origin};
      expect(p, sender, process_control, window.can_shape, config.grant, expected_ops, expected_exits);

      const std::size_t commands_before = commands.seen.size();
      bridge.handle(sender, p.message, Reply([answer = p.answer](bool ok, std::string_view text) {
                      ++answer->calls;
                      answer->ok = ok;
                      answer->text = std::string(text);
                    }));
      // A command reaches the handler at once, or not at all.
      if (p.expect == Posted::Expect::Command) {
        check(commands.seen.size() == commands_before + 1 && commands.seen.back() == p.command);
      } else {
        check(commands.seen.size() == commands_before);
      }
      // Nothing that may not reach the window is left waiting.
      if (p.expect == Posted::Expect::Refused) check(p.answer->calls == 1 && !p.answer->ok);
    }

    // The window finishes what it was given; kept answers go out.
    bool ok = true;
    while (window.complete(ok)) ok = !ok;
    commands.answer_kept();
    check(window.pending.empty());
  }

  check(window.ops == expected_ops);
  check(window.exits == expected_exits);

  std::size_t op_index = 0;
  for (const Posted& p : posted) {
    const Answer& a = *p.answer;
    check(a.calls == 1);
    if (a.ok) {
      auto [value, error] = appshell::json::parse(a.text);
      check(value.has_value());
    } else {
      // A refusal is a reason one can read, passed on as a C string.
      check(!a.text.empty());
      if (p.clean_sender) check(a.text.find('\0') == std::string::npos);
      if (p.clean_sender && p.utf8) check(valid_utf8(a.text));
    }
    switch (p.expect) {
      case Posted::Expect::Refused: check(!a.ok); break;
      case Posted::Expect::Exit: check(a.ok && a.text == "null"); break;
      case Posted::Expect::WindowOp: {
        check(op_index < window.outcomes.size());
        bool landed = window.outcomes[op_index++];
        check(a.ok == landed);
        check(landed ? a.text == "null" : a.text == kWindowError);
        break;
      }
      case Posted::Expect::Command: {
        const bool answers = p.command == "get_cursor_position" || p.command == "later" || p.command == "twice";
        check(a.ok == answers);
        if (p.command == "twice") check(a.text == "1");
        break;
      }
    }
  }
  check(op_index == window.ops.size());
  return 0;
}
