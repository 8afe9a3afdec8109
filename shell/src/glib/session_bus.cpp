#include "glib/session_bus.h"

#include <unistd.h>

#include <memory>

#include "glib/holders.h"

namespace appshell::glib {

std::optional<std::string> session_bus_address() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  const String escaped(g_dbus_address_escape_value(socket.c_str()));
  return std::string("unix:path=") + escaped.get();
}

bool connect_session_bus(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  std::optional<std::string> address = session_bus_address();
  if (!address) return false;
  g_dbus_connection_new_for_address(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, done, data);
  return true;
}

void as_own_user(GDBusConnection* connection, const char* sender, GDBusMethodInvocation* invocation,
                 GCancellable* cancellable, std::function<void()> carry_out) {
  struct Call {
    GDBusMethodInvocation* invocation;
    std::function<void()> carry_out;
  };
  g_dbus_connection_call(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender ? sender : ""), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
      cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        Error error;
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_object_unref(call->invocation);
          return;
        }
        guint32 uid = G_MAXUINT32;
        if (reply) g_variant_get(reply.get(), "(u)", &uid);
        if (uid != getuid()) {
          g_dbus_method_invocation_return_dbus_error(call->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                     "GlowHalo takes commands from its own user only");
          return;
        }
        call->carry_out();
      },
      new Call{invocation, std::move(carry_out)});
}

}  // namespace appshell::glib
