/*
 * Keeps the user's choices in a small key file. read_choices() and write_choices() turn the file
 * into a Choices value and back, and ChoiceStore holds that value for a run, reading once at
 * construction and writing when a choice changes. File trouble reaches a ChoiceStore's user only
 * as a printed line, never as an error to handle.
 */
#include "desktop/choices.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/say.h"
#include "glib/holders.h"

namespace appshell {
namespace {

constexpr const char* kGroup = "GlowHalo";
constexpr const char* kCameraMode = "camera-mode";

using KeyFile = Owned<GKeyFile, g_key_file_free>;

}  // namespace

std::string choices_path() {
  const char* config = g_getenv("XDG_CONFIG_HOME");
  // The base directory specification: a relative path is to be ignored.
  std::string base = config && g_path_is_absolute(config) ? config : "";
  if (base.empty()) {
    const char* home = g_getenv("HOME");
    base = std::string(home && *home ? home : g_get_home_dir()) + "/.config";
  }
  return base + "/glowhalo/settings.ini";
}

Result<Choices> read_choices(const std::string& path) {
  Choices choices;
  gchar* read = nullptr;
  gsize length = 0;
  glib::Error error;
  if (!g_file_get_contents(path.c_str(), &read, &length, error.out())) {
    // Only a missing file gives the defaults; other failures, such as no permission, are reported
    // to the caller.
    if (error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT)) return choices;  // nothing chosen yet
    return Error{"cannot read " + path + " (" + error.message() + ")"};
  }
  // Takes over the buffer GLib allocated, so each return below frees it.
  const glib::String text(read);
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.get(), length, G_KEY_FILE_NONE, error.out()))
    return Error{path + " is damaged (" + error.message() + ")"};
  // A missing key keeps the default and is no damage. A key that is there but does not read as a
  // boolean, such as `camera-mode=maybe`, sets the error, which has to be checked because the
  // returned value is FALSE in that case too.
  if (g_key_file_has_key(file.get(), kGroup, kCameraMode, nullptr)) {
    const gboolean on = g_key_file_get_boolean(file.get(), kGroup, kCameraMode, error.out());
    if (error) return Error{path + " is damaged (" + error.message() + ")"};
    choices.camera_mode = on;
  }
  return choices;
}

Result<> write_choices(const std::string& path, const Choices& choices) {
  const glib::String folder(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    const int why = errno;
    return Error{"cannot create " + std::string(folder.get()) + " (" + std::strerror(why) + ")"};
  }
  // Starts from an empty key file, so nothing of the old file is carried over. A new choice has to
  // be added both here and in read_choices(), or it is lost at the next write.
  KeyFile file(g_key_file_new());
  g_key_file_set_comment(file.get(), nullptr, nullptr, " GlowHalo's choices, written by GlowHalo", nullptr);
  g_key_file_set_boolean(file.get(), kGroup, kCameraMode, choices.camera_mode);
  gsize length = 0;
  const glib::String text(g_key_file_to_data(file.get(), &length, nullptr));
  glib::Error error;
  if (g_file_set_contents(path.c_str(), text.get(), gssize(length), error.out())) return std::nullopt;
  return Error{error.message()};
}

ChoiceStore::ChoiceStore(std::string path) : path_(std::move(path)) {
  const Result<Choices> read = read_choices(path_);
  if (const Error* error = error_of(read)) say("%s: starting with the default choices", error->message.c_str());
  else choices_ = std::get<Choices>(read);
}

void ChoiceStore::set_camera_mode(bool on) {
  // Setting the value already held does not touch the disk.
  if (choices_.camera_mode == on) return;
  choices_.camera_mode = on;
  write();
}

void ChoiceStore::write() {
  if (const Result<> failed = write_choices(path_, choices_))
    say("cannot keep the choice in %s (%s): it holds until GlowHalo ends", path_.c_str(), failed->message.c_str());
}

}  // namespace appshell
