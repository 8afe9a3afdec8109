#include "desktop/remote_control.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/say.h"

namespace appshell {
namespace {

constexpr gint kCallTimeoutMs = 3000;

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="@INTERFACE@">
    <method name="Show"/>
    <method name="Hide"/>
    <method name="Toggle"/>
    <method name="Quit"/>
    <property name="Visible" type="b" access="read"/>
  </interface>
</node>)XML";

std::string interface_name(std::string_view identifier) { return std::string(identifier) + ".Control"; }
std::string name_prefix(std::string_view identifier) { return std::string(identifier) + ".Instance"; }

// "/app/zeb/glowhalo" for "app.zeb.glowhalo".
std::string object_path(std::string_view identifier) {
  std::string path = "/";
  for (char c : identifier) path += c == '.' ? '/' : (c == '-' ? '_' : c);
  return path;
}

template <typename T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const { Free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

}  // namespace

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
      g_variant_new("(s)", sender ? sender : ""), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        ErrorPtr error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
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

// ---- large messages -----------------------------------------------------------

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
  if (!body || g_variant_get_size(body) <= shared->largest) return message;
  if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      !(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GDBusMessage* refusal = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                            "GlowHalo takes no call this large");
    g_dbus_connection_send_message(connection, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(refusal);
  }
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
  filter_ = g_dbus_connection_add_filter(connection_, refuse_large, new SharedPtr(shared_), drop_shared);
}

LargeMessageGuard::~LargeMessageGuard() {
  shared_->refused = nullptr;
  g_dbus_connection_remove_filter(connection_, filter_);
  g_object_unref(connection_);
}

// ---- the service ------------------------------------------------------------

struct RemoteControl::State {
  std::string identifier, path, interface, name;
  RemoteTarget target;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint owner = 0;
  std::unique_ptr<LargeMessageGuard> guard;
  bool last_visible = true;

  ~State() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    disconnect();
  }

  // Gives the name, the object and the connection back; the answers
  // already given (to a Quit, a refusal) go out first.
  void disconnect() {
    if (owner) g_bus_unown_name(owner);
    owner = 0;
    if (!connection) return;
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    guard.reset();
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
    if (node) g_dbus_node_info_unref(node);
    node = nullptr;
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
  if (!connect_session_bus(s.cancellable, State::on_connected, &s))
    say("no D-Bus session bus: glowhalo --show, --hide, --toggle and --quit cannot reach this "
        "instance");
}

RemoteControl::~RemoteControl() = default;

void RemoteControl::State::on_connected(GObject*, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &raw);
  ErrorPtr error(raw);
  if (!connection) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the state is gone
    say("cannot connect to the D-Bus session bus (%s): glowhalo --show, --hide, --toggle and "
        "--quit cannot reach this instance",
        error ? error->message : "unknown error");
    return;
  }
  auto* s = static_cast<State*>(data);
  s->connection = connection;
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  std::string xml = kIntrospection;
  xml.replace(xml.find("@INTERFACE@"), 11, s->interface);
  s->node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  GError* registered = nullptr;
  s->registration =
      g_dbus_connection_register_object(connection, s->path.c_str(), s->node->interfaces[0], &vtable, s, nullptr,
                                        &registered);
  if (!s->registration) {
    ErrorPtr owned(registered);
    say("cannot offer the command-line interface on D-Bus (%s)", owned->message);
    return;
  }
  // A call that large is no call of ours (none takes arguments): refused,
  // and the service goes on on a new connection.
  s->guard = std::make_unique<LargeMessageGuard>(connection, [s] {
    g_debug("D-Bus: a call of more than %zu bytes refused; connecting again, to free what it took",
            LargeMessageGuard::kLargest);
    s->disconnect();
    connect_session_bus(s->cancellable, State::on_connected, s);
  });
  // Queued, not refused, while the connection this one replaces still has
  // the name.
  s->owner = g_bus_own_name_on_connection(connection, s->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  g_debug("reachable on the D-Bus session bus as %s", s->name.c_str());
}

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
  as_own_user(connection, sender, invocation, s->cancellable, [s, invocation, name = std::string(method)] {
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
  s.last_visible = visible;
  if (!s.connection || !s.registration) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Visible", g_variant_new_boolean(visible));
  g_dbus_connection_emit_signal(s.connection, nullptr, s.path.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", s.interface.c_str(), &changed, nullptr), nullptr);
}

// ---- the command line's side -------------------------------------------------

RemoteOutcome send_remote_command(std::string_view identifier, RemoteCommand command) {
  RemoteOutcome outcome;
  std::optional<std::string> address = session_bus_address();
  if (!address) {
    outcome.error = "there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus "
                    "does not exist), so no running GlowHalo can be reached";
    return outcome;
  }
  GError* raw = nullptr;
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) {
    outcome.error = std::string("cannot connect to the D-Bus session bus: ") + error->message;
    return outcome;
  }
  VariantPtr names(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  error.reset(raw);
  if (!names) {
    outcome.error = std::string("cannot list the session bus's names: ") + error->message;
    return outcome;
  }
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
      VariantPtr value(g_dbus_connection_call_sync(
          bus.get(), instance.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", interface.c_str(), "Visible"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
          kCallTimeoutMs, nullptr, nullptr));
      if (!value) continue;
      GVariant* inner = nullptr;
      g_variant_get(value.get(), "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner)) any_visible = true;
      g_variant_unref(inner);
    }
    method = any_visible ? "Hide" : "Show";
  }
  for (const std::string& instance : instances) {
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), instance.c_str(), path.c_str(), interface.c_str(), method,
                                                 nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                 &raw));
    error.reset(raw);
    raw = nullptr;
    if (reply) {
      ++outcome.answered;
    } else if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
      // Another user's instance on a bus that lets this user in: it runs,
      // and said no.
      if (!outcome.refused++) {
        g_dbus_error_strip_remote_error(error.get());
        outcome.why_refused = error->message;
      }
    } else {
      g_debug("%s did not answer %s: %s", instance.c_str(), method, error ? error->message : "unknown error");
    }
  }
  return outcome;
}

}  // namespace appshell
