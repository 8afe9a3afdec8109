// Fuzzes the JSON reader the bridge reads every page message with, and the
// writers its replies use. Any broken invariant traps, so libFuzzer keeps
// the input as a crash.
//
// On every input:
// - parse() either fails with a message that says at which byte, or
//   returns a tree whose raw texts are the very bytes of the input, whose
//   numbers are finite, and which, written out again with quote() and
//   append_number(), parses back to the same tree;
// - quote() of the input parses back to the input, whatever its bytes;
// - the input's first 8 bytes, read as a double, survive format_number()
//   and parse() bit for bit (or are written as null when not finite).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.h"

namespace {

using appshell::json::Value;
using Kind = Value::Kind;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes `v` back as JSON with the shell's own writers.
void write(const Value& v, std::string& out) {
  switch (v.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Kind::Number: appshell::json::append_number(out, v.number); break;
    case Kind::String: out += appshell::json::quote(v.string); break;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write(v.items[i], out);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += appshell::json::quote(v.members[i].first);
        out += ':';
        write(v.members[i].second, out);
      }
      out += '}';
      break;
  }
}

bool same(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null: return true;
    case Kind::Bool: return a.boolean == b.boolean;
    case Kind::Number: return same_bits(a.number, b.number);
    case Kind::String: return a.string == b.string;
    case Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    case Kind::Object:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second))
          return false;
      return true;
  }
  return false;
}

// Checks one value of a tree parsed from `text`; returns its depth.
int walk(const Value& v, std::string_view text) {
  check(inside(v.raw, text) && !v.raw.empty());
  check(!is_space(v.raw.front()) && !is_space(v.raw.back()));
  // find() on anything but an object finds nothing.
  if (v.kind != Kind::Object) check(v.find("") == nullptr);
  int depth = 0;
  switch (v.kind) {
    case Kind::Null: check(v.raw == "null"); break;
    case Kind::Bool: check(v.raw == (v.boolean ? "true" : "false")); break;
    case Kind::Number: {
      check(std::isfinite(v.number));
      // The shortest text of the number reads back as the same double.
      char buf[32];
      std::size_t n = appshell::json::format_number(buf, v.number);
      check(n > 0 && n <= sizeof buf);
      auto [again, error] = appshell::json::parse(std::string_view(buf, n));
      check(again && again->is(Kind::Number) && same_bits(again->number, v.number));
      break;
    }
    case Kind::String: {
      check(v.raw.front() == '"' && v.raw.back() == '"' && v.raw.size() >= 2);
      std::string quoted = appshell::json::quote(v.string);
      auto [again, error] = appshell::json::parse(quoted);
      check(again && again->is(Kind::String) && again->string == v.string);
      break;
    }
    case Kind::Array:
      check(v.raw.front() == '[' && v.raw.back() == ']');
      for (const Value& item : v.items) {
        check(inside(item.raw, v.raw));
        depth = std::max(depth, walk(item, text) + 1);
      }
      break;
    case Kind::Object:
      check(v.raw.front() == '{' && v.raw.back() == '}');
      for (const auto& [key, member] : v.members) {
        check(inside(member.raw, v.raw));
        depth = std::max(depth, walk(member, text) + 1);
        // find() answers the first member of that name.
        const Value* found = v.find(key);
        check(found != nullptr);
        for (const auto& [k, m] : v.members) {
          if (k == key) {
            check(found == &m);
            break;
          }
        }
      }
      break;
  }
  return depth;
}

void check_parse(std::string_view text) {
  auto [value, error] = appshell::json::parse(text);
  if (!value) {
    // Every refusal says what and where.
    check(!error.message.empty() && error.message.find(" at byte ") != std::string::npos);
    return;
  }
  check(error.message.empty());
  // The root's raw text is the input without the whitespace around it.
  std::size_t first = 0, last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  check(value->raw.data() == text.data() + first && value->raw.size() == last - first);
  check(walk(*value, text) <= appshell::json::kMaxDepth);

  // Written out again, it parses to the same tree, and writing that gives
  // the same text.
  std::string out;
  write(*value, out);
  auto [again, again_error] = appshell::json::parse(out);
  check(again.has_value());
  check(same(*value, *again));
  std::string out2;
  write(*again, out2);
  check(out == out2);
}

void check_quote(std::string_view text) {
  std::string quoted = appshell::json::quote(text);
  auto [value, error] = appshell::json::parse(quoted);
  check(value && value->is(Kind::String) && value->string == text);
}

void check_number(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return;
  double n;
  std::memcpy(&n, data, sizeof n);
  char buf[32];
  std::size_t len = appshell::json::format_number(buf, n);
  check(len > 0 && len <= sizeof buf);
  std::string_view text(buf, len);
  if (!std::isfinite(n)) {
    check(text == "null");
    return;
  }
  // Always a JSON number with a point or an exponent, never a bare integer.
  check(text.find_first_of(".e") != std::string_view::npos);
  auto [value, error] = appshell::json::parse(text);
  check(value && value->is(Kind::Number) && same_bits(value->number, n));
  std::string appended = "x";
  appshell::json::append_number(appended, n);
  check(appended.substr(1) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parse(text);
  check_quote(text);
  check_number(data, size);
  return 0;
}
