/*
 * Turns JSON text into a tree of Values and writes numbers and strings back out as JSON. Parsing
 * is recursive descent: one cursor moves forward over the text, value() picks a branch by the
 * first character, and object() and array() call it again one level deeper. A failure records its
 * message and byte position, then unwinds through false or nullopt returns, so no partial tree
 * comes out. The writers share no state with the parser.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace appshell::json {

const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  // Members are searched in text order, so with duplicate names the first wins: {"a":1,"a":2}
  // gives 1 for "a".
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Value> document() {
    skip_space();
    auto v = value(0);
    if (!v) return std::nullopt;
    skip_space();
    // One value must use up the whole text: "1 2" parses the 1, then fails at byte 2.
    if (pos_ != text_.size()) return fail("unexpected text after the JSON value");
    return v;
  }

  ParseError error() const { return error_; }

 private:
  std::nullopt_t fail(std::string_view what) {
    // The first message stays, so the position reported is where parsing broke, not where an outer
    // level gave up.
    if (error_.message.empty())
      error_.message = std::string(what) + " at byte " + std::to_string(pos_);
    return std::nullopt;
  }

  bool bad(std::string_view what) {
    fail(what);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Takes `c` when it comes next.
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    // Near the end of the text substr returns a shorter piece, which cannot equal the word. What
    // follows the word is left to the caller: "truex" matches here and is refused at the x.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    // Bounds the recursion, and with it the stack a hostile text can use. The outermost value has
    // depth 0, so depth 32 is still read and 33 is refused.
    if (depth > kMaxDepth) return fail("JSON nested deeper than 32 levels");
    if (pos_ >= text_.size()) return fail("unexpected end of JSON");
    const std::size_t start = pos_;
    Value v;
    char c = text_[pos_];
    if (c == '{') {
      if (!object(v, depth)) return std::nullopt;
    } else if (c == '[') {
      if (!array(v, depth)) return std::nullopt;
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      if (!string(v.string)) return std::nullopt;
    } else if (literal("true")) {
      v.kind = Value::Kind::Bool;
      v.boolean = true;
    } else if (literal("false")) {
      v.kind = Value::Kind::Bool;
    } else if (literal("null")) {
      v.kind = Value::Kind::Null;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number(v)) return std::nullopt;
    } else {
      return fail("unexpected character in JSON");
    }
    // Taken before the caller skips any space, so the view covers the value alone, with the quotes
    // or brackets that belong to it.
    v.raw = text_.substr(start, pos_ - start);
    return v;
  }

  bool object(Value& v, int depth) {
    v.kind = Value::Kind::Object;
    ++pos_;  // {
    skip_space();
    if (take('}')) return true;
    while (true) {
      skip_space();
      // Also refuses a trailing comma: after {"a":1, the loop requires another name, and '}' is
      // none.
      if (pos_ >= text_.size() || text_[pos_] != '"') return bad("expected a member name");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return bad("expected ':'");
      skip_space();
      auto member = value(depth + 1);
      if (!member) return false;
      // Duplicate names are kept as separate members.
      v.members.push_back(Member{std::move(key), std::move(*member)});
      skip_space();
      if (take(',')) continue;
      if (take('}')) return true;
      return bad("expected ',' or '}'");
    }
  }

  bool array(Value& v, int depth) {
    v.kind = Value::Kind::Array;
    ++pos_;  // [
    skip_space();
    if (take(']')) return true;
    while (true) {
      skip_space();
      // In "[1,]" the comma leads back here, where value() refuses the ']' as an unexpected
      // character.
      auto item = value(depth + 1);
      if (!item) return false;
      v.items.push_back(std::move(*item));
      skip_space();
      if (take(',')) continue;
      if (take(']')) return true;
      return bad("expected ',' or ']'");
    }
  }

  // Encodes one code point in one to four bytes; surrogates must be sorted out before the call.
  // For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(unsigned& out) {
    if (pos_ + 4 > text_.size()) return bad("truncated \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return bad("bad hex digit in \\u escape");
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      // Unsigned, so that bytes of multi-byte UTF-8 characters do not count as negative and fail
      // the control character test below.
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return bad("control character in a JSON string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unterminated string.
      if (++pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (text_.substr(pos_, 2) != "\\u") return bad("lone surrogate in a JSON string");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return bad("lone surrogate in a JSON string");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return bad("lone surrogate in a JSON string");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return bad("bad escape in a JSON string");
      }
    }
    return bad("unterminated JSON string");
  }

  // The grammar is checked by hand first because from_chars alone would accept forms JSON lacks,
  // such as "inf" or "01".
  bool number(Value& v) {
    const std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    take('-');
    // A leading zero stands alone: "01" stops after the 0, and the caller refuses the 1 that is
    // left.
    if (!take('0') && !digits()) return bad("bad number");
    if (take('.') && !digits()) return bad("bad number");
    if (take('e') || take('E')) {
      // At most one sign is taken, so "1e+-5" fails for want of digits.
      if (!take('+')) take('-');
      if (!digits()) return bad("bad number");
    }
    v.kind = Value::Kind::Number;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v.number);
    if (ec == std::errc::result_out_of_range) return bad("number out of range");
    return end == text_.data() + pos_;
  }

  std::string_view text_;
  // Byte offset of the next unread character. It never exceeds text_.size(); substr would throw if
  // it did.
  std::size_t pos_ = 0;
  ParseError error_;
};

}  // namespace

// On success the error message is empty; on failure the value is nullopt.
std::pair<std::optional<Value>, ParseError> parse(std::string_view text) {
  Parser p(text);
  auto v = p.document();
  return {std::move(v), p.error()};
}

// The result has no terminating NUL, so callers must use the returned length.
std::size_t format_number(char (&buf)[32], double n) {
  if (!std::isfinite(n)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  // Three of the 32 bytes stay free, enough for the ".0" added below.
  auto [end, ec] = std::to_chars(buf, buf + 29, n);
  (void)ec;  // 29 bytes always hold the shortest form of a double
  std::size_t len = static_cast<std::size_t>(end - buf);
  // Only a plain integer gets the suffix: 360 becomes "360.0", while 100000 comes out as "1e+05"
  // and stays so.
  if (std::string_view(buf, len).find_first_of(".e") == std::string_view::npos) {
    buf[len++] = '.';
    buf[len++] = '0';
  }
  return len;
}

void append_number(std::string& out, double n) {
  char buf[32];
  out.append(buf, format_number(buf, n));
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Unsigned for the same reason as in the parser: with a signed char, UTF-8 bytes would fall
  // below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace appshell::json
