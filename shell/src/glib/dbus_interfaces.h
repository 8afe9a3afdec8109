// The D-Bus interfaces GlowHalo serves, read from their files
// (shell/data/dbus/, embedded at build time): the control service's
// (app.zeb.glowhalo.Control.xml), the tray icon's
// (org.kde.StatusNotifierItem.xml) and its menu's
// (com.canonical.dbusmenu.xml), and where KWin reports on the capture flag
// (app.zeb.glowhalo.CaptureExclusion.xml).
#pragma once

#include <gio/gio.h>

#include <string_view>

#include "core/owned.h"

namespace appshell::glib {

using DBusInterface = Owned<GDBusInterfaceInfo, g_dbus_interface_info_unref>;

// The one interface the file `file` describes; named `name` instead of its
// own when `name` is given (the control service is named after the
// application's identifier). Ends the process (status 101) when the file
// is missing or damaged: a fault of the build, not of the user's session.
DBusInterface dbus_interface(std::string_view file, std::string_view name = {});

}  // namespace appshell::glib
