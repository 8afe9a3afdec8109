/*
 * Lets a running instance be shown, hidden, toggled or ended over the session bus, and sends those
 * commands from another process. The service side connects asynchronously, then registers its
 * object, sets up the size guard and claims its name; a call passes the own-user check before it
 * reaches the target's functions. The command side keeps no state: it lists the bus's names, picks
 * the instances by prefix and calls them one after another, waiting for each. Both sides derive
 * name, path and interface from the identifier through the same helpers, so a change to a helper
 * changes both ends together.
 */
#include "desktop/remote_control.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/say.h"
#include "glib/dbus_interfaces.h"
#include "glib/holders.h"
#include "glib/session_bus.h"

namespace appshell {
namespace {

using glib::kBusCallTimeoutMs;

std::string interface_name(std::string_view identifier) { return std::string(identifier) + ".Control"; }
// The constructor appends the process id, so process 4242 claims "app.zeb.glowhalo.Instance4242";
// the command side matches this prefix alone and needs to know no pid.
std::string name_prefix(std::string_view identifier) { return std::string(identifier) + ".Instance"; }

// "/app/zeb/glowhalo" for "app.zeb.glowhalo".
std::string object_path(std::string_view identifier) {
  // A path element may hold only letters, digits and underscores, so "org.a-b" becomes "/org/a_b".
  // Other characters pass unchanged: the identifier must contain none that a path forbids.
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : (c == '-' ? '_' : c);
  return path;
}

}  // namespace

// ---- the service ------------------------------------------------------------

struct RemoteControl::State {
  std::string identifier, path, interface, name;
  RemoteTarget target;
  // Lives as long as the state and is cancelled only in the destructor. disconnect() leaves it
  // alone, because the reconnect after an oversized call uses it again.
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  glib::Object<GDBusConnection> connection;
  glib::DBusInterface info;
  guint registration = 0;
  guint owner = 0;
  std::unique_ptr<glib::LargeMessageGuard> guard;
  // Starts as true: a first visible_changed() with the ring hidden is announced, one with the ring
  // showing is not.
  bool last_visible = true;

  ~State() {
    // Cancelled first, since a connect still under way holds a raw pointer to this state;
    // on_connected sees the cancellation and returns before using it.
    g_cancellable_cancel(cancellable.get());
    disconnect();
  }

  // Gives the name, the object and the connection back; the answers
  // already given (to a Quit, a refusal) go out first.
  void disconnect() {
    if (owner) g_bus_unown_name(owner);
    owner = 0;
    if (!connection) return;
    if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
    registration = 0;
    guard.reset();
    // Waits until the queued messages are written; closing the connection does not by itself
    // promise that.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
    connection.reset();
    info.reset();
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data);
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer data);
  void carry_out(const std::string& method);
};

RemoteControl::RemoteControl(std::string_view identifier, RemoteTarget target) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.identifier = identifier;
  s.path = object_path(identifier);
  s.interface = interface_name(identifier);
  s.name = name_prefix(identifier) + std::to_string(getpid());
  s.target = std::move(target);
  // Comes last, since on_connected reads the strings and the target set above. A failure found
  // later is reported there instead.
  if (!glib::connect_session_bus(s.cancellable.get(), State::on_connected, &s))
    say("no D-Bus session bus: glowhalo --show, --hide, --toggle and --quit cannot reach this instance");
}

RemoteControl::~RemoteControl() = default;

void RemoteControl::State::on_connected(GObject*, GAsyncResult* result, gpointer data) {
  glib::Error error;
  glib::Object<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, error.out()));
  if (!connection) {
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the state is gone
    say("cannot connect to the D-Bus session bus (%s): glowhalo --show, --hide, --toggle and --quit cannot reach "
        "this instance",
        error.message().c_str());
    return;
  }
  auto* s = static_cast<State*>(data);
  s->connection = std::move(connection);
  // With TRUE, GIO would raise SIGTERM when the bus goes away; the ring is to outlive its bus.
  g_dbus_connection_set_exit_on_close(s->connection.get(), FALSE);
  // The interface as its file has it, named after this identifier.
  s->info = glib::dbus_interface("app.zeb.glowhalo.Control.xml", s->interface);
  // The empty third slot is the property setter: Visible is read-only.
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  // The object is registered before the name is claimed, so a client that finds the name in
  // ListNames also finds the object behind it.
  s->registration = g_dbus_connection_register_object(s->connection.get(), s->path.c_str(), s->info.get(), &vtable,
                                                      s, nullptr, error.out());
  if (!s->registration) {
    say("cannot offer the command-line interface on D-Bus (%s)", error.message().c_str());
    return;
  }
  // A call that large is no call of ours (none takes arguments): refused,
  // and the service goes on on a new connection.
  s->guard = std::make_unique<glib::LargeMessageGuard>(s->connection.get(), [s] {
    g_debug("D-Bus: a call of more than %zu bytes refused; connecting again, to free what it took",
            glib::LargeMessageGuard::kLargest);
    s->disconnect();
    glib::connect_session_bus(s->cancellable.get(), State::on_connected, s);
  });
  // Queued, not refused, while the connection this one replaces still has
  // the name.
  s->owner = g_bus_own_name_on_connection(s->connection.get(), s->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  g_debug("reachable on the D-Bus session bus as %s", s->name.c_str());
}

// Toggle asks the target at this moment and not last_visible, which holds only what
// visible_changed() last saw.
void RemoteControl::State::carry_out(const std::string& method) {
  if (method == "Show") target.show();
  else if (method == "Hide") target.hide();
  else if (method == "Toggle") (target.visible() ? target.hide : target.show)();
  else if (method == "Quit") target.quit();
}

void RemoteControl::State::on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
                                   const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                   gpointer data) {
  auto* s = static_cast<State*>(data);
  // The closure owns a copy of the method name, since the check may finish after this call has
  // returned. The command runs before the reply is queued, so an answer means the target's
  // function has returned.
  glib::as_own_user(connection, sender, invocation, s->cancellable.get(),
                    [s, invocation, name = std::string(method)] {
                      g_debug("D-Bus: %s", name.c_str());
                      s->carry_out(name);
                      g_dbus_method_invocation_return_value(invocation, nullptr);
                    });
}

GVariant* RemoteControl::State::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                       GError** error, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (std::string_view(property) == "Visible") return g_variant_new_boolean(s->target.visible());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void RemoteControl::visible_changed() {
  State& s = *state_;
  const bool visible = s.target.visible();
  if (visible == s.last_visible) return;
  // Kept even while there is no connection, so a change made meanwhile is not signalled late; a
  // client that comes afterwards reads Visible through on_get.
  s.last_visible = visible;
  if (!s.connection || !s.registration) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Visible", g_variant_new_boolean(visible));
  // No destination means a broadcast to those who subscribed. The null at the end makes an empty
  // array: no property is named as changed without its value.
  g_dbus_connection_emit_signal(s.connection.get(), nullptr, s.path.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", s.interface.c_str(), &changed, nullptr), nullptr);
}

// ---- the command line's side -------------------------------------------------

Result<RemoteOutcome> send_remote_command(std::string_view identifier, RemoteCommand command) {
  std::optional<std::string> address = glib::session_bus_address();
  if (!address)
    return Error{"there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus "
                 "does not exist), so no running GlowHalo can be reached"};
  glib::Error error;
  const glib::Object<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return Error{"cannot connect to the D-Bus session bus: " + error.message()};
  // The list also holds unique names such as ":1.42" and other programs' names; the prefix test
  // below drops them.
  const glib::Variant names(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, error.out()));
  if (!names) return Error{"cannot list the session bus's names: " + error.message()};
  const std::string prefix = name_prefix(identifier), path = object_path(identifier),
                    interface = interface_name(identifier);
  std::vector<std::string> instances;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name))
    if (std::string_view(name).starts_with(prefix)) instances.emplace_back(name);
  g_variant_iter_free(iter);

  const char* method = "Show";
  if (command == RemoteCommand::hide) method = "Hide";
  if (command == RemoteCommand::quit) method = "Quit";
  if (command == RemoteCommand::toggle) {
    // One answer for all: a shortcut that hides the ring hides every ring.
    bool any_visible = false;
    for (const std::string& instance : instances) {
      const glib::Variant value(g_dbus_connection_call_sync(
          bus.get(), instance.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", interface.c_str(), "Visible"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
          kBusCallTimeoutMs, nullptr, nullptr));
      // An instance that gives no answer counts as not visible, but still gets the command below.
      if (!value) continue;
      GVariant* inner = nullptr;
      g_variant_get(value.get(), "(v)", &inner);
      const glib::Variant held(inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner)) any_visible = true;
    }
    // Toggle itself is never sent: with one ring shown and one hidden it would only swap them.
    // Here any_visible is true, both get Hide, and the hidden one stays hidden.
    method = any_visible ? "Hide" : "Show";
  }
  RemoteOutcome outcome;
  for (const std::string& instance : instances) {
    const glib::Variant reply(g_dbus_connection_call_sync(bus.get(), instance.c_str(), path.c_str(),
                                                          interface.c_str(), method, nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr,
                                                          error.out()));
    if (reply) {
      ++outcome.answered;
    } else if (error.matches(G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
      // Another user's instance on a bus that lets this user in: it runs,
      // and said no.
      if (!outcome.refused++) {
        // Removes the "GDBus.Error:...:" prefix, leaving the words meant for the user. Only the
        // first refusal's text is kept, while the count goes on.
        g_dbus_error_strip_remote_error(error.get());
        outcome.why_refused = error.message();
      }
    } else {
      // Counted neither as answered nor as refused, for instance when the process ended after the
      // names were listed. With no instance at all both counts stay 0, which is a result and not
      // an Error.
      g_debug("%s did not answer %s: %s", instance.c_str(), method, error.message().c_str());
    }
  }
  return outcome;
}

}  // namespace appshell
