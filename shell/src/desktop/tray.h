// GlowHalo's icon and menu in the desktop's tray, where the desktop shows
// one: a StatusNotifierItem with its menu as a com.canonical.dbusmenu, both
// served over GDBus on the session bus (no library beyond GLib).
//
// The item owns `org.kde.StatusNotifierItem-<pid>-1` and serves
//   /StatusNotifierItem  org.kde.StatusNotifierItem (the icon, title, tooltip)
//   /MenuBar             com.canonical.dbusmenu (the menu)
// and registers with `org.kde.StatusNotifierWatcher` (the tray host's
// side) whenever one is there, so that a host started later shows it too.
// Where none is, nothing shows and nothing is said (a g_debug).
//
// The menu's items and their ids:
//   1 Show Ring / Hide Ring
//   2 ---
//   3 Light Only While a Camera Is On (check item)
//   4 Start at Login (check item)
//   5 ---
//   6 Help
//   7 Quit
// Their labels and checks are read from the target whenever the host asks,
// and announced (ItemsPropertiesUpdated, LayoutUpdated) when changed() finds
// they differ from what was last announced.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace appshell {

// What the menu shows.
struct TrayState {
  bool visible = true;       // the ring shows
  bool camera_mode = false;  // the ring lights only while a camera is on
  bool autostart = false;    // GlowHalo starts at login
  bool operator==(const TrayState&) const = default;
};

// What the items do.
struct TrayTarget {
  std::function<TrayState()> state;
  std::function<void()> show, hide, help, quit;
  std::function<void(bool)> set_camera_mode, set_autostart;
};

// The icon: a name in the icon theme (empty when the theme has none), and
// a picture for hosts that cannot find it: ARGB32 pixels, each four bytes
// A, R, G, B (network byte order), row after row.
struct TrayIcon {
  std::string name;
  int width = 0, height = 0;
  std::string argb;
};

class Tray {
 public:
  // `id` names the item (the application's identifier), `title` is shown
  // where the host shows one. Connects in the background.
  Tray(std::string_view id, std::string_view title, TrayIcon icon, TrayTarget target);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The target's state may have changed: the host hears of what did.
  void changed();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace appshell
