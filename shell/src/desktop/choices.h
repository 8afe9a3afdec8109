// The user's choices that outlive a run and are not the page's own (the
// page keeps the ring's size, place, dimming and warmth in its storage):
// whether the ring lights only while a camera is on. Kept in
// $XDG_CONFIG_HOME/glowhalo/settings.ini (~/.config when the variable is
// unset), a key file:
//   [GlowHalo]
//   camera-mode=true
// Whether GlowHalo starts at login is the login entry's existence
// (autostart.h), not a key here. GLib alone: this names no toolkit.
#pragma once

#include <string>

#include "core/result.h"

namespace appshell {

struct Choices {
  bool camera_mode = false;  // the ring shows only while a camera is in use
  bool operator==(const Choices&) const = default;
};

// $XDG_CONFIG_HOME/glowhalo/settings.ini, as the environment says now.
std::string choices_path();

// The choices in the file (the defaults where it is simply not there
// yet), or why they cannot be read: the file cannot be read or is damaged.
Result<Choices> read_choices(const std::string& path);

// Writes `choices` whole, atomically (a reader sees the old file or the
// new one); creates the folder. The error says why not.
Result<> write_choices(const std::string& path, const Choices& choices);

// The choices of one run: read at construction (a file that cannot be read
// or is damaged gives the defaults and one line on standard error, and is
// left as it is until a choice changes), written when one changes.
class ChoiceStore {
 public:
  explicit ChoiceStore(std::string path);
  const Choices& choices() const { return choices_; }
  // Changes the choice and writes the file; a file that cannot be written
  // is said in one line, and the choice holds for this run.
  void set_camera_mode(bool on);

 private:
  void write();
  std::string path_;
  Choices choices_;
};

}  // namespace appshell
