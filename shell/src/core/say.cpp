#include "core/say.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace appshell {
namespace {

// One message in one write, so that lines of two processes sharing the
// terminal do not interleave.
void write_line(std::string line, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n < 0) return;
  const std::size_t start = line.size();
  line.resize(start + std::size_t(n) + 1);
  std::vsnprintf(line.data() + start, std::size_t(n) + 1, format, args);
  line.back() = '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line("GlowHalo: ", format, args);
  va_end(args);
}

void say_fixed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line("", format, args);
  va_end(args);
}

}  // namespace appshell
