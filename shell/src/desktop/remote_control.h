// Showing, hiding and ending a running GlowHalo from outside, over the
// D-Bus session bus.
//
// Each running instance owns the name `<identifier>.Instance<pid>` (for
// GlowHalo `app.zeb.glowhalo.Instance<pid>`) and serves, at the object path
// made of the identifier (`/app/zeb/glowhalo`), the interface
// `<identifier>.Control`:
//   methods  Show(), Hide(), Toggle(), Quit()
//   property Visible (b, read-only), announced with
//            org.freedesktop.DBus.Properties.PropertiesChanged
// A call from another user's connection is refused (AccessDenied); a call
// with arguments, or to a method or property that is not there, gets
// D-Bus's own error and changes nothing; one of more than 64 KiB gets
// LimitsExceeded, and the service goes on on a new connection
// (LargeMessageGuard).
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names, or
// $XDG_RUNTIME_DIR/bus; none is started on demand.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glib/session_bus.h"  // session_bus_address

namespace appshell {

enum class RemoteCommand { show, hide, toggle, quit };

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
  GDBusConnection* connection_;
  guint filter_;
  std::shared_ptr<Shared> shared_;
};

// What an instance does when asked.
struct RemoteTarget {
  std::function<void()> show, hide, quit;
  std::function<bool()> visible;
};

// The service one instance offers, from construction until destruction;
// it connects in the background, and where there is no bus it says so in
// one line on standard error and the instance runs on without it.
class RemoteControl {
 public:
  RemoteControl(std::string_view identifier, RemoteTarget target);
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // The instance was shown or hidden: tells those who listen.
  void visible_changed();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// What a command reached.
struct RemoteOutcome {
  int answered = 0;   // instances that carried it out
  int refused = 0;    // instances (or the bus) that refused it: AccessDenied
  std::string why_refused;  // the first refusal's words
  std::string error;  // no bus, or it could not be read: why, for the user
};

// Sends `command` to every instance running in the session and waits (a
// few seconds at most) for their answers. toggle hides every instance when
// any is shown, and shows them all otherwise.
RemoteOutcome send_remote_command(std::string_view identifier, RemoteCommand command);

}  // namespace appshell
