// Where the session bus is: the one DBUS_SESSION_BUS_ADDRESS names, or
// $XDG_RUNTIME_DIR/bus; none is started on demand. GIO alone.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace appshell {

// The session bus's address, or nullopt when the session has none.
inline std::optional<std::string> session_bus_address() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  char* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

}  // namespace appshell
