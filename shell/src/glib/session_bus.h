// The D-Bus session bus, as the control service, the tray and the command
// line reach it: the bus DBUS_SESSION_BUS_ADDRESS names, or
// $XDG_RUNTIME_DIR/bus; none is started on demand. GIO alone.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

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

}  // namespace appshell::glib
