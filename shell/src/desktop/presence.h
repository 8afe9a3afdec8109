// Presence: the one place that decides whether the ring shows. The desktop
// reaches it four ways, and each asks here:
//   the command line   glowhalo --show, --hide, --toggle, --quit, through the
//                      control service of each instance (remote_control.h)
//   the tray           its icon and menu (tray.h)
//   the cameras        in camera mode the ring shows only while one is on
//                      (camera_watch.h; the choice kept in choices.h)
//   the login start    the autostart entry (autostart.h), which follows the
//                      camera choice
// Presence acts on the ring through the core's Application (show, hide,
// the help card, quit), which the back end implements, and tells those who
// follow the ring (the control service's Visible, the tray's menu) of
// every change. GIO alone: this names no toolkit.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/assets.h"
#include "core/shell.h"
#include "desktop/camera_watch.h"
#include "desktop/choices.h"
#include "desktop/remote_control.h"
#include "desktop/tray.h"
#include "glib/holders.h"

namespace appshell {

class Presence final : public Companion {
 public:
  // Starts the control service, the tray, and (in camera mode, or with
  // `context.when_camera`) the camera watcher; a ring in camera mode with
  // no camera on is hidden at once.
  Presence(Application& app, const Context& context);
  ~Presence() override;
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Shows or hides the ring, and tells those who follow it.
  void set_visible(bool visible);
  void set_camera_mode(bool on);
  void set_autostart(bool on);

 private:
  bool watch_cameras();
  void write_autostart_entry();
  void watch_autostart_entry();
  void show_help();
  TrayState tray_state() const;

  Application& app_;
  const Identity& identity_;
  ChoiceStore choices_;
  // Destroyed in this order's reverse: the cameras and the login entry's
  // watch first, then the tray and the control service (whose answer to a
  // Quit has gone out by then).
  std::unique_ptr<RemoteControl> remote_;  // the command line's way in
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<CameraWatch> cameras_;  // while the ring follows the cameras
  glib::Object<GFileMonitor> autostart_monitor_;
  glib::Signal autostart_changed_;
};

// The tray's icon: the application's icon by its name where the icon theme
// has it (an installed GlowHalo), and the 32 px picture of `icons` for the
// hosts that do not find it (a run from the build tree).
TrayIcon tray_icon(std::string_view identifier, std::span<const EmbeddedAsset> icons);

}  // namespace appshell
