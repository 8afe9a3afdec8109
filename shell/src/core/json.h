// A small, strict JSON reader and the number writer the shell's replies use.
// Bridge messages come from page script, so the reader rejects anything that
// is not well-formed JSON, nests too deeply or carries stray bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appshell::json {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> items;                            // Array
  std::vector<Member> members;                         // Object, in order
  std::string_view raw;  // this value's own text inside the parsed input

  bool is(Kind k) const { return kind == k; }
  // The member's value, or null when absent or when this is no object.
  const Value* find(std::string_view key) const;
};

// One member of an object. A struct of its own rather than a std::pair:
// a pair of a type still being defined is not portable (clang with
// libstdc++ refuses to compile it).
struct Member {
  std::string first;  // the name
  Value second;
};

struct ParseError {
  std::string message;  // what was wrong and at which byte
};

inline constexpr int kMaxDepth = 32;

// Parses one JSON text; whitespace around it is allowed, nothing else.
// The raw views point into `text`, which must outlive the result.
std::pair<std::optional<Value>, ParseError> parse(std::string_view text);

// Appends `n` in its shortest round-trip form, with ".0" on whole numbers
// (640.5 -> "640.5", 360 -> "360.0"). Non-finite numbers, which JSON has no
// text for, are written as null. Writes nothing to the heap itself.
void append_number(std::string& out, double n);

// Formats into a caller's buffer; returns the length written (at most 32).
std::size_t format_number(char (&buf)[32], double n);

// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text);

}  // namespace appshell::json
