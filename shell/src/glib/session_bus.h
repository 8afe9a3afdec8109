// The D-Bus session bus, as the control service, the tray and the command
// line reach it: the bus DBUS_SESSION_BUS_ADDRESS names, or
// $XDG_RUNTIME_DIR/bus; none is started on demand. GIO alone.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glib/holders.h"

namespace appshell::glib {

// How long a call on the bus may take before it counts as unanswered.
inline constexpr gint kBusCallTimeoutMs = 3000;

// The session bus's address, or nullopt when the session has none.
std::optional<std::string> session_bus_address();

// Starts connecting to the session bus in the background (`done` gets the
// result, for g_dbus_connection_new_for_address_finish); false, with
// nothing started, when the session has no bus.
bool connect_session_bus(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data);

// Carries out a method call only when it comes from a connection of this
// user's (a bus shared on purpose is no way in): asks the bus whose
// `sender` is, then runs `carry_out`, which answers `invocation`; another
// user's call gets AccessDenied. A cancelled look drops the call.
void as_own_user(GDBusConnection* connection, const char* sender, GDBusMethodInvocation* invocation,
                 GCancellable* cancellable, std::function<void()> carry_out);

// Refuses every message of more than `largest` bytes that comes in on
// `connection`, on the connection's own thread, before GDBus looks at it (a
// method call gets LimitsExceeded), and then runs `refused` on the main
// thread while the guard lives. GDBus keeps the buffer it read a message
// into, as large as the largest so far, for as long as the connection
// lasts: `refused` replaces the connection, to give that memory back.
// Main thread only; destroy it before the connection is closed.
class LargeMessageGuard {
 public:
  static constexpr gsize kLargest = 64 * 1024;  // no call of ours comes near
  LargeMessageGuard(GDBusConnection* connection, std::function<void()> refused, gsize largest = kLargest);
  ~LargeMessageGuard();
  LargeMessageGuard(const LargeMessageGuard&) = delete;
  LargeMessageGuard& operator=(const LargeMessageGuard&) = delete;

  struct Shared;

 private:
  Object<GDBusConnection> connection_;
  guint filter_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace appshell::glib
