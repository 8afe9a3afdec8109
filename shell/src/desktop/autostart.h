// Starting at login: the user's XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config when the
// variable is unset). Its existence is the choice; its Exec line runs the
// program that wrote it, by its absolute path, with --when-camera when the
// ring is to light only while a camera is on. GLib alone.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace appshell {

struct AutostartEntry {
  std::string_view identifier;   // app.zeb.glowhalo: the file's name and the icon
  std::string_view name;         // GlowHalo
  std::string_view description;  // the Comment
  std::string program;           // the absolute path to run
  bool when_camera = false;      // adds --when-camera
};

// Where the entry for `identifier` is, as the environment says now.
std::string autostart_path(std::string_view identifier);

// Whether the entry is there.
bool autostart_enabled(std::string_view identifier);

// The entry's text.
std::string autostart_entry_text(const AutostartEntry& entry);

// Writes the entry (creating the folder), or removes it (removing an entry
// that is not there succeeds); the error says why not.
Result<> write_autostart(const AutostartEntry& entry);
Result<> remove_autostart(std::string_view identifier);

// The running program's absolute path (/proc/self/exe), or empty.
std::string running_program();

}  // namespace appshell
