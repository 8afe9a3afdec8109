// GlowHalo's command line: a plain start, or one word to the GlowHalo
// already running in the session (over D-Bus, remote_control.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace glowhalo {

enum class Action { start, show, hide, toggle, quit, autostart, version, help, usage_error };

struct CommandLine {
  Action action = Action::start;
  std::string error;         // for usage_error: what was wrong, to say before the usage
  bool when_camera = false;  // start: the ring lights only while a camera is on
  bool autostart = false;    // autostart: on (true) or off
  bool operator==(const CommandLine&) const = default;
};

// Exit statuses of the command line (the app's own are 0, 101, 102, 103).
inline constexpr int kExitUsage = 2;           // an option GlowHalo does not know
inline constexpr int kExitNoneRunning = 104;   // --hide, --quit: no GlowHalo runs
inline constexpr int kExitNoSessionBus = 105;  // no D-Bus session bus to reach one
inline constexpr int kExitAutostart = 106;     // --autostart: the login entry cannot be written or removed

// `args` without the program's name.
CommandLine parse_command_line(std::span<const std::string_view> args);

// The text --help prints; `program` is how the user called it.
std::string usage_text(std::string_view program);

// Acts on the command line; returns only for a start (plain, with
// --when-camera, or --show and --toggle with no GlowHalo running), else
// ends the process with the statuses above.
void handle_command_line(int argc, char** argv);

}  // namespace glowhalo
