// GlowHalo's command line: a plain start, or one word to the GlowHalo
// already running in the session (over D-Bus, remote_control.h).
#pragma once

#include <optional>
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

// `args` without the program's name.
CommandLine parse_command_line(std::span<const std::string_view> args);

// The text --help prints; `program` is how the user called it.
std::string usage_text(std::string_view program);

// What the command line leaves for the entry to do.
struct Outcome {
  // End with this status (core/exit_status.h): the word was carried out,
  // or could not be. None: start (plain, with --when-camera, or --show and
  // --toggle with no GlowHalo running).
  std::optional<int> exit_status;
  bool when_camera = false;  // start: the ring lights only while a camera is on
};

// Acts on the command line.
Outcome handle_command_line(int argc, char** argv);

}  // namespace glowhalo
