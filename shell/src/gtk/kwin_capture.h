// Keeping the ring out of screen capture on KDE Plasma: KWin 6.6 and later
// give every window an "exclude from capture" flag, which its screencasts
// of an output or a region honour (and, from 6.7, its screenshots). No
// Wayland protocol lets a client set it on itself; a KWin script can, and
// any client of the session bus may load one.
//
// So GlowHalo loads a script of its own (shell/data/kwin-capture.js,
// embedded in the executable) for this process alone, under a name of its
// own, before its window is first shown:
//   1. KWin is found by its name org.kde.KWin on the session bus (never
//      started on demand), and its version read from the "KWin version:"
//      line of org.kde.KWin /KWin supportInformation(), the one place
//      KWin 5 and 6 both say it.
//   2. The script, with this process's id and where to report filled in, is
//      written to a file of its own, mode 0600, in a new 0700 folder in
//      $XDG_RUNTIME_DIR (no other program can change it), loaded with
//      org.kde.kwin.Scripting.loadScript(path, name) on /Scripting and run
//      with org.kde.kwin.Script.run() on the object it returns; KWin
//      answers run() once it has evaluated the script. The file goes then.
//   3. For every window of this process, as KWin adds it, the script sets
//      the flag and calls back WindowFlagged(s window, b held) on the
//      interface <identifier>.CaptureExclusion at /<identifier as a path>/
//      CaptureExclusion, on this process's own connection; only KWin's own
//      connection may call it.
//   4. When the process ends (the destructor; std::exit and
//      std::quick_exit too, through handlers of their own) the script is
//      unloaded with unloadScript(name). Nothing is written into the user's
//      KWin configuration.
//
// The user hears one line on standard error: kept out (from the first
// report), or why not. G_MESSAGES_DEBUG=GlowHalo shows the steps.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace appshell {

struct KWinVersion {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;
};

// The version in KWin's support information ("KWin version: 6.7.4"), or
// nullopt when it has no such line.
std::optional<KWinVersion> parse_kwin_version(std::string_view support_information);

// Whether this KWin has the flag (6.6 and later), and whether its
// screenshots honour it too (6.7 and later).
bool kwin_can_exclude(const KWinVersion& version);
bool kwin_screenshots_exclude(const KWinVersion& version);

// What the script needs filled in.
struct KWinScriptValues {
  pid_t pid = 0;
  std::string service;    // this process's unique name on the bus (":1.42")
  std::string path;       // the object KWin reports to
  std::string interface;  // its interface
};

// The script `script` with the values in place of GLOWHALO_PID,
// GLOWHALO_SERVICE, GLOWHALO_PATH and GLOWHALO_INTERFACE (the strings as
// quoted JavaScript strings).
std::string fill_kwin_script(std::string_view script, const KWinScriptValues& values);

// "/app/zeb/glowhalo/CaptureExclusion" and "app.zeb.glowhalo.CaptureExclusion"
// for "app.zeb.glowhalo".
std::string capture_report_path(std::string_view identifier);
std::string capture_report_interface(std::string_view identifier);

// Whether a WindowFlagged call is taken: from KWin's own connection
// (`kwin_owner`, the unique name that owned org.kde.KWin when the script
// was loaded), with a window id and a flag. Returns why not, or "" when
// it is taken.
std::string check_capture_report(std::string_view sender, std::string_view kwin_owner, GVariant* parameters);

// One line for the user, without "GlowHalo: ", for each outcome.
std::string capture_kept_out_line(const KWinVersion& version);
std::string capture_rule_keeps_in_line();
std::string capture_no_way_line(std::string_view why);

// This process's script in KWin, from load to unload.
class KWinCaptureExclusion {
 public:
  // Looks for KWin 6.6 or later and loads the script for this process,
  // reporting to `identifier`'s interface. Returns nullptr, having said why
  // in one line on standard error, where it cannot; else the line follows
  // once KWin reports the first window.
  static std::unique_ptr<KWinCaptureExclusion> start(std::string_view identifier);
  ~KWinCaptureExclusion();
  KWinCaptureExclusion(const KWinCaptureExclusion&) = delete;
  KWinCaptureExclusion& operator=(const KWinCaptureExclusion&) = delete;

  struct State;
  explicit KWinCaptureExclusion(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace appshell
