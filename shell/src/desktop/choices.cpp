#include "desktop/choices.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/say.h"

namespace appshell {
namespace {

constexpr const char* kGroup = "GlowHalo";
constexpr const char* kCameraMode = "camera-mode";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

std::string message_of(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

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

ReadChoices read_choices(const std::string& path) {
  ReadChoices result;
  gchar* text = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, &length, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_clear_error(&error);  // nothing chosen yet
      return result;
    }
    result.problem = "cannot read " + path + " (" + message_of(error) + ")";
    return result;
  }
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  const bool parsed = g_key_file_load_from_data(file.get(), text, length, G_KEY_FILE_NONE, &error);
  g_free(text);
  if (!parsed) {
    result.problem = path + " is damaged (" + message_of(error) + ")";
    return result;
  }
  if (g_key_file_has_key(file.get(), kGroup, kCameraMode, nullptr)) {
    const gboolean on = g_key_file_get_boolean(file.get(), kGroup, kCameraMode, &error);
    if (error) {
      result.problem = path + " is damaged (" + message_of(error) + ")";
      return result;
    }
    result.choices.camera_mode = on;
  }
  return result;
}

std::string write_choices(const std::string& path, const Choices& choices) {
  gchar* folder = g_path_get_dirname(path.c_str());
  const int made = g_mkdir_with_parents(folder, 0700);
  const int saved_errno = errno;
  std::string folder_name = folder;
  g_free(folder);
  if (made != 0) return "cannot create " + folder_name + " (" + std::strerror(saved_errno) + ")";
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  g_key_file_set_comment(file.get(), nullptr, nullptr, " GlowHalo's choices, written by GlowHalo", nullptr);
  g_key_file_set_boolean(file.get(), kGroup, kCameraMode, choices.camera_mode);
  gsize length = 0;
  gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
  GError* error = nullptr;
  const bool written = g_file_set_contents(path.c_str(), text, gssize(length), &error);
  g_free(text);
  return written ? std::string() : message_of(error);
}

ChoiceStore::ChoiceStore(std::string path) : path_(std::move(path)) {
  ReadChoices read = read_choices(path_);
  if (!read.problem.empty())
    say("%s: starting with the default choices", read.problem.c_str());
  choices_ = read.choices;
}

void ChoiceStore::set_camera_mode(bool on) {
  if (choices_.camera_mode == on) return;
  choices_.camera_mode = on;
  write();
}

void ChoiceStore::write() {
  const std::string why = write_choices(path_, choices_);
  if (!why.empty()) say("cannot keep the choice in %s (%s): it holds until GlowHalo ends", path_.c_str(), why.c_str());
}

}  // namespace appshell
