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
// $XDG_RUNTIME_DIR/bus; none is started on demand (glib/session_bus.h).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace appshell {

enum class RemoteCommand { show, hide, toggle, quit };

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
  int answered = 0;         // instances that carried it out
  int refused = 0;          // instances (or the bus) that refused it: AccessDenied
  std::string why_refused;  // the first refusal's words
};

// Sends `command` to every instance running in the session and waits (a
// few seconds at most) for their answers: what it reached, or, when there
// is no bus or it cannot be read, why (for the user). toggle hides every
// instance when any is shown, and shows them all otherwise.
Result<RemoteOutcome> send_remote_command(std::string_view identifier, RemoteCommand command);

}  // namespace appshell
