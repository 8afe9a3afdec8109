/*
 * Builds, writes, finds and removes the desktop entry that starts the program at login.
 * autostart_path() is the one place that decides where the entry is, so the test, the write and
 * the removal agree on the file as long as the environment stays the same. Nothing is cached
 * between calls. A Result<> without a value means success.
 */
#include "desktop/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "glib/holders.h"

namespace appshell {
namespace {

std::string config_home() {
  const char* config = g_getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over as if it were unset, and so is an empty HOME further
  // down.
  if (config && g_path_is_absolute(config)) return config;
  const char* home = g_getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/.config";
}

// One argument of an Exec line, as the desktop entry specification wants
// it: quoted when it holds a reserved character, with `"`, `` ` ``, `$` and
// `\` escaped inside the quotes; `%` doubled. The string escaping of the key
// file's values is done over that (a backslash written twice).
std::string exec_argument(std::string_view arg) {
  // The quotes go around the whole argument, so one reserved character anywhere is enough.
  // `/opt/my $app` becomes `"/opt/my \$app"` here and `"/opt/my \\$app"` after the second pass; a
  // plain path passes through unchanged.
  const bool quote = arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::string autostart_path(std::string_view identifier) {
  return config_home() + "/autostart/" + std::string(identifier) + ".desktop";
}

bool autostart_enabled(std::string_view identifier) {
  return g_file_test(autostart_path(identifier).c_str(), G_FILE_TEST_EXISTS);
}

std::string autostart_entry_text(const AutostartEntry& entry) {
  std::string exec = exec_argument(entry.program);
  // Added after the program has been quoted, so that it stays an argument of its own instead of
  // becoming part of the path.
  if (entry.when_camera) exec += " --when-camera";
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(entry.name) + "\n";
  text += "Comment=" + std::string(entry.description) + "\n";
  text += "Exec=" + exec + "\n";
  text += "Icon=" + std::string(entry.identifier) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<> write_autostart(const AutostartEntry& entry) {
  const std::string path = autostart_path(entry.identifier);
  const glib::String folder(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    // Kept at once, because building the message may allocate and change errno.
    const int why = errno;
    return Error{"cannot create " + std::string(folder.get()) + " (" + std::strerror(why) + ")"};
  }
  const std::string text = autostart_entry_text(entry);
  glib::Error error;
  if (g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), error.out())) return std::nullopt;
  return Error{error.message()};
}

Result<> remove_autostart(std::string_view identifier) {
  const std::string path = autostart_path(identifier);
  // An entry that is already gone is the state asked for, so ENOENT counts as success.
  if (g_remove(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  const int why = errno;
  return Error{"cannot remove " + path + " (" + std::strerror(why) + ")"};
}

std::string running_program() {
  const glib::String path(g_file_read_link("/proc/self/exe", nullptr));
  // The link cannot be read without /proc; the null result then becomes an empty string.
  return path ? path.get() : "";
}

}  // namespace appshell
