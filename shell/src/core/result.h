// The one vocabulary of failure of the shell's calls that can fail:
// Result<T> holds the call's value or the Error that kept it from one;
// Result<> (a call with nothing to give back) holds nothing on success and
// the Error otherwise. GLib's own calls keep their GError (glib::Error)
// until the caller turns it into words here; D-Bus's errors are GDBus's.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace appshell {

// An error with its context: what failed, on what, and why, in words the
// user can read (it is often said as it is).
struct Error {
  std::string message;
};

template <class T>
struct ResultOf {
  using type = std::variant<T, Error>;
};
template <>
struct ResultOf<void> {
  using type = std::optional<Error>;
};
template <class T = void>
using Result = typename ResultOf<T>::type;

// The error of a result with a value, or nullptr when it has the value.
template <class T>
const Error* error_of(const std::variant<T, Error>& result) {
  return std::get_if<Error>(&result);
}

}  // namespace appshell
