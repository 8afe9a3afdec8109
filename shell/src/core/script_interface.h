// The script the shell installs in the top frame of its page before any of
// the page's own script runs: the global `glowhalo` object.
#pragma once

#include <string>
#include <string_view>

namespace appshell {

// The name of the web view's message handler that carries page calls.
inline constexpr std::string_view kMessageHandler = "glowhalo";

// The script text, carrying this run's bridge token. The window handle
// offers setInputRegion only when `input_region` is true.
std::string script_interface(std::string_view token, std::string_view window_label, bool input_region);

// A fresh random token (hex), different on every run.
std::string make_token();

}  // namespace appshell
