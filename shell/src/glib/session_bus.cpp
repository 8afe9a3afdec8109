/*
 * Finds the session bus and connects to it, checks which user a method call comes from, and drops
 * oversized incoming messages. Connecting and the user check are asynchronous and finish in
 * callbacks. The message filter runs on GDBus's own thread and hands its news to the main loop,
 * sharing a reference-counted block with the guard so that either may outlast the other.
 */
#include "glib/session_bus.h"

#include <unistd.h>

#include <memory>

#include "glib/holders.h"

namespace appshell::glib {

std::optional<std::string> session_bus_address() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable set to nothing counts as unset, here and for the runtime directory below.
  if (address && *address) return std::string(address);
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  // D-Bus addresses give characters such as commas and semicolons a meaning, so the path has to be
  // escaped before it goes into one.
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
  // The name of the sender is resolved by the bus itself, not taken from anything the caller
  // claims in its message.
  g_dbus_connection_call(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender ? sender : ""), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
      cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        Error error;
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // After a cancel, whatever carry_out captured may be gone, so it is not run; the
        // invocation is released without an answer.
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_object_unref(call->invocation);
          return;
        }
        // Stays at this value when the bus gives an error or no answer in time, so a failed lookup
        // ends in AccessDenied: with uid 1000, only a reply of 1000 gets through.
        guint32 uid = G_MAXUINT32;
        if (reply) g_variant_get(reply.get(), "(u)", &uid);
        if (uid != getuid()) {
          // This consumes the invocation's reference, so no unref follows as in the cancelled
          // case.
          g_dbus_method_invocation_return_dbus_error(call->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                     "GlowHalo takes commands from its own user only");
          return;
        }
        call->carry_out();
      },
      new Call{invocation, std::move(carry_out)});
}

// ---- large messages ---------------------------------------------------------

// What the connection's thread shares with the guard: the limit, read
// there, and what to run once one was refused, set and read on the main
// thread only (empty once the guard is gone).
struct LargeMessageGuard::Shared {
  gsize largest;
  std::function<void()> refused;
};

namespace {

using SharedPtr = std::shared_ptr<LargeMessageGuard::Shared>;
void drop_shared(gpointer shared) { delete static_cast<SharedPtr*>(shared); }

GDBusMessage* refuse_large(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  const SharedPtr& shared = *static_cast<SharedPtr*>(data);
  GVariant* body = incoming ? g_dbus_message_get_body(message) : nullptr;
  // Only the body counts, and the limit itself still passes: with 65536, a body of 65536 bytes
  // goes on and one of 65537 is refused. Outgoing and empty messages pass untouched.
  if (!body || g_variant_get_size(body) <= shared->largest) return message;
  if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      !(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    const Object<GDBusMessage> refusal(g_dbus_message_new_method_error(
        message, "org.freedesktop.DBus.Error.LimitsExceeded", "GlowHalo takes no call this large"));
    g_dbus_connection_send_message(connection, refusal.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  // A filter owns the message it is given; returning null without this unref would leak it.
  g_object_unref(message);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // A copy: running it may destroy the guard.
        if (std::function<void()> refused = (*static_cast<SharedPtr*>(data))->refused) refused();
        return G_SOURCE_REMOVE;
      },
      new SharedPtr(shared), drop_shared);
  return nullptr;
}

}  // namespace

LargeMessageGuard::LargeMessageGuard(GDBusConnection* connection, std::function<void()> refused, gsize largest)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      shared_(std::make_shared<Shared>(Shared{largest, std::move(refused)})) {
  filter_ = g_dbus_connection_add_filter(connection_.get(), refuse_large, new SharedPtr(shared_), drop_shared);
}

LargeMessageGuard::~LargeMessageGuard() {
  // Cleared before the filter goes, because a call already queued on the main loop would otherwise
  // still run it; that call now finds it empty.
  shared_->refused = nullptr;
  g_dbus_connection_remove_filter(connection_.get(), filter_);
}

}  // namespace appshell::glib
