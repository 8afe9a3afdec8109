/*
 * Turns an embedded, compressed XML description into a GDBus interface description that the caller
 * owns. A missing asset, a failed inflate, bad XML and a node without interfaces all take the one
 * exit that ends the process, so callers need no null check.
 */
#include "glib/dbus_interfaces.h"

#include <optional>
#include <span>
#include <string>

#include "core/assets.h"
#include "core/exit_status.h"
#include "core/say.h"
#include "glib/holders.h"

// Generated from shell/data/dbus/ at build time.
std::span<const appshell::EmbeddedAsset> glowhalo_dbus_interfaces();

namespace appshell::glib {

DBusInterface dbus_interface(std::string_view file, std::string_view name) {
  const std::string path = "/" + std::string(file);
  const EmbeddedAsset* asset = find_asset(glowhalo_dbus_interfaces(), path);
  const std::optional<std::string> xml = asset ? inflate(*asset) : std::nullopt;
  Error error;
  const Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(
      xml ? g_dbus_node_info_new_for_xml(xml->c_str(), error.out()) : nullptr);
  if (!node || !node->interfaces || !node->interfaces[0]) {
    say("the D-Bus interface %s is missing or damaged in the executable (%s)", path.c_str(),
        error.message("no interface in it").c_str());
    end_process(exit_status::kStartFailed);
  }
  // The node is released on return and its interfaces with it, so the result needs a reference of
  // its own.
  DBusInterface info(g_dbus_interface_info_ref(node->interfaces[0]));
  if (!name.empty()) {
    // The struct frees its name with g_free, so the replacement must come from GLib's allocator;
    // g_strndup also copes with a view that has no terminating null.
    g_free(info->name);
    info->name = g_strndup(name.data(), name.size());
  }
  return info;
}

}  // namespace appshell::glib
