// The tray icon's members (tray.h says what it offers). Longer than 450
// lines with a reason: the StatusNotifierItem and its dbusmenu are served
// on one connection and answer from one state (the items, the revision,
// the registration with the watcher), which a split would only pass about.
#include "desktop/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "glib/dbus_interfaces.h"
#include "glib/holders.h"
#include "glib/session_bus.h"

namespace appshell {
namespace {

using glib::kBusCallTimeoutMs;
// Serves as both the bus name and the interface name in the registration call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// The registration passes only a bus name, so the item has to sit at the path that tray hosts
// assume for it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// The menu's items, in their order; the ids are stable.
enum Item : int { kRoot = 0, kShowHide = 1, kCamera = 3, kLogin = 4, kHelp = 6, kQuit = 7 };
// This order is the order on screen. Ids 2 and 5 have no name in the enum: they are the separators
// around the two check items.
constexpr int kItems[] = {1, 2, 3, 4, 5, 6, 7};
// The root, id 0, is not an item; callers that accept it test for kRoot as well.
constexpr bool is_item(int id) { return id >= 1 && id <= 7; }
constexpr bool is_separator(int id) { return id == 2 || id == 5; }

GVariant* pixmaps(const TrayIcon& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // A picture is sent only when its bytes fill its size at four per pixel: 32 by 32 needs 4096.
  // Otherwise the list stays empty, and the host has the icon's name alone to go by.
  if (icon.width > 0 && std::size_t(icon.width) * std::size_t(icon.height) * 4 == icon.argb.size()) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), sizeof(guchar));
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

bool wanted(GVariant* names, const char* name) {
  // The signals pass null and a host may pass an empty array; both ask for every property.
  if (!names || g_variant_n_children(names) == 0) return true;  // none named: all
  GVariantIter iter;
  const char* each = nullptr;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &each))
    if (g_str_equal(each, name)) return true;
  return false;
}

}  // namespace

struct Tray::State {
  std::string id, title, name;
  TrayIcon icon;
  TrayTarget target;
  TrayState shown;  // as last announced
  // Goes up by one with each announced change and travels with the layout, so a host can tell an
  // old layout from a new one. It survives a reconnect and does not start over.
  guint revision = 1;
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  glib::Object<GDBusConnection> connection;
  glib::DBusInterface item_info, menu_info;
  guint item_registration = 0, menu_registration = 0, owner = 0, watch = 0;
  // Set by two bus callbacks that can come in either order; the icon is registered with the host
  // only once both are true.
  bool owned = false, watcher = false;
  std::unique_ptr<glib::LargeMessageGuard> guard;

  ~State() {
    // Comes before disconnect(): a pending connect, user check or registration with the host holds
    // a pointer to this state and must end as cancelled.
    g_cancellable_cancel(cancellable.get());
    disconnect();
  }

  // Gives the name, the objects and the connection back; the answers
  // already given (to a Quit, a refusal) go out first.
  void disconnect() {
    // Watching and owning end first, so that their callbacks, which would register the icon again,
    // do not run on a connection being taken down.
    if (watch) g_bus_unwatch_name(watch);
    if (owner) g_bus_unown_name(owner);
    watch = owner = 0;
    // A new connection has to gain the name and see the watcher for itself before the icon is
    // registered again.
    owned = watcher = false;
    guard.reset();
    if (connection) {
      if (item_registration) g_dbus_connection_unregister_object(connection.get(), item_registration);
      if (menu_registration) g_dbus_connection_unregister_object(connection.get(), menu_registration);
      // With these at zero, announce() between a disconnect and the next registration updates its
      // records but emits nothing.
      item_registration = menu_registration = 0;
      g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);  // the answer to a Quit
      g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
      connection.reset();
    }
    item_info.reset();
    menu_info.reset();
  }

  // ---- the menu's items ----

  std::string label(int id, const TrayState& s) const {
    switch (id) {
      case kShowHide: return s.visible ? "Hide Ring" : "Show Ring";
      case kCamera: return "Light Only While a Camera Is On";
      case kLogin: return "Start at Login";
      case kHelp: return "Help";
      case kQuit: return "Quit";
      default: return "";
    }
  }

  // One item's properties (those asked for: `names`, or all when empty).
  GVariant* properties(int id, const TrayState& s, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
      // The value arrives floating and nobody takes it when the property is not wanted; sinking
      // the reference and dropping it frees it.
      if (wanted(names, name)) g_variant_builder_add(&props, "{sv}", name, value);
      else g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == kRoot) {
      // Tells the host that the root has children to ask for and show.
      add("children-display", g_variant_new_string("submenu"));
    } else if (is_separator(id)) {
      add("type", g_variant_new_string("separator"));
    } else {
      add("label", g_variant_new_string(label(id, s).c_str()));
      add("enabled", g_variant_new_boolean(TRUE));
      add("visible", g_variant_new_boolean(TRUE));
      if (id == kCamera || id == kLogin) {
        add("toggle-type", g_variant_new_string("checkmark"));
        // 1 draws the check mark and 0 leaves it out.
        add("toggle-state", g_variant_new_int32((id == kCamera ? s.camera_mode : s.autostart) ? 1 : 0));
      }
    }
    return g_variant_builder_end(&props);
  }

  // Builds the item and, below the root, its children down to `depth` levels. Depth 0 gives the
  // item alone, 1 the root with its items, and -1 everything: the children then get -2, which does
  // no harm because only the root has children.
  GVariant* layout(int id, int depth, const TrayState& s, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRoot && depth != 0)
      for (int child : kItems) g_variant_builder_add(&children, "v", layout(child, depth - 1, s, names));
    return g_variant_new("(i@a{sv}av)", id, properties(id, s, names), &children);
  }

  // The items whose properties differ between `was` and `now`.
  std::vector<int> differing(const TrayState& was, const TrayState& now) const {
    std::vector<int> ids;
    if (was.visible != now.visible) ids.push_back(kShowHide);
    if (was.camera_mode != now.camera_mode) ids.push_back(kCamera);
    if (was.autostart != now.autostart) ids.push_back(kLogin);
    return ids;
  }

  // Announces what changed since the last announcement; whether anything did.
  bool announce() {
    const TrayState now = target.state();
    const std::vector<int> ids = differing(shown, now);
    if (ids.empty()) return false;
    // Recorded before the connection is tested: a host that arrives later fetches the current
    // layout, so the missed signals need no repeat.
    shown = now;
    ++revision;
    if (!connection || !menu_registration) return true;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (int id : ids) g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, now, nullptr));
    // The second array, of properties removed from items, is null and so empty: an item's set of
    // properties stays the same, only the values change.
    emit(kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
         g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
    emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision, kRoot));
    // Carries no text; the host reads ToolTip again and gets the new wording from on_item_get.
    emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
    return true;
  }

  // Callers make sure there is a connection first. A floating `args` is taken over by the call, so
  // it must not be used or released afterwards.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, signal, args, nullptr);
  }

  // What an item does when clicked; false for an id that is no item.
  bool activate(int id) {
    // Taken before the action, so that a check item is set to the opposite of what it was when
    // clicked.
    const TrayState now = target.state();
    g_debug("tray: item %d clicked", id);
    switch (id) {
      case kShowHide: (now.visible ? target.hide : target.show)(); break;
      case kCamera: target.set_camera_mode(!now.camera_mode); break;
      case kLogin: target.set_autostart(!now.autostart); break;
      case kHelp: target.help(); break;
      case kQuit: target.quit(); break;
      // A separator ends here and counts as a known item that does nothing; an id outside 1 to 7
      // gives false.
      default: return is_item(id);
    }
    // A check item the target did not change (it could not) is set back on
    // the host's side too, which may have checked it already.
    if (!announce() && (id == kCamera || id == kLogin)) force_announce(id);
    return true;
  }

  // Sends `shown` as it stands and leaves the revision alone, since the menu has not changed.
  void force_announce(int id) {
    if (!connection || !menu_registration) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, shown, nullptr));
    emit(kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
         g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
  }

  // ---- the bus ----

  static void on_connected(GObject*, GAsyncResult* result, gpointer data);
  void register_objects();
  void try_register_with_watcher();
  static void on_item_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* args, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_item_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError** error, gpointer data);
  static void on_menu_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* args, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_menu_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError** error, gpointer data);
  void menu_call(const char* method, GVariant* args, GDBusMethodInvocation* invocation);
  void item_call(const char* method, GDBusMethodInvocation* invocation);
  void as_own_user(const char* sender, GDBusMethodInvocation* invocation, std::function<void()> carry_out);
};

// The bus callbacks keep a raw pointer to the state, so it lives on the heap at a fixed address,
// whatever holds the Tray.
Tray::Tray(std::string_view id, std::string_view title, TrayIcon icon, TrayTarget target)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.id = id;
  s.title = title;
  s.icon = std::move(icon);
  s.target = std::move(target);
  // Asks the target during construction, so target.state must work by then. Starting from the real
  // state keeps the first changed() from announcing differences that are none.
  s.shown = s.target.state();
  // The form hosts expect: the process id, then a number for the icon within the process. This
  // process has one icon.
  s.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  if (!glib::connect_session_bus(s.cancellable.get(), State::on_connected, &s)) g_debug("tray: no D-Bus session bus, so no tray icon");
}

Tray::~Tray() = default;

void Tray::changed() { state_->announce(); }

void Tray::State::on_connected(GObject*, GAsyncResult* result, gpointer data) {
  glib::Error error;
  glib::Object<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, error.out()));
  if (!connection) {
    if (!error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_debug("tray: cannot connect to the session bus (%s), so no tray icon", error.message().c_str());
    return;
  }
  // Reached only with a connection in hand; after a cancelled connect `data` may point to a
  // destroyed state and is not touched.
  auto* s = static_cast<State*>(data);
  s->connection = std::move(connection);
  g_dbus_connection_set_exit_on_close(s->connection.get(), FALSE);
  // No call to the icon or its menu comes near that size: refused, and the
  // icon comes back from a new connection.
  s->guard = std::make_unique<glib::LargeMessageGuard>(s->connection.get(), [s] {
    g_debug("tray: a call of more than %zu bytes refused; connecting again, to free what it took",
            glib::LargeMessageGuard::kLargest);
    s->disconnect();
    // on_connected then runs again from the top. The announced state and the revision carry over,
    // so the host that sees the icon return gets a revision that has not gone back.
    glib::connect_session_bus(s->cancellable.get(), State::on_connected, s);
  });
  s->register_objects();
}

void Tray::State::register_objects() {
  item_info = glib::dbus_interface("org.kde.StatusNotifierItem.xml");
  menu_info = glib::dbus_interface("com.canonical.dbusmenu.xml");
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_get, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_get, nullptr, {}};
  glib::Error error;
  item_registration = g_dbus_connection_register_object(connection.get(), kItemPath, item_info.get(), &item_vtable,
                                                        this, nullptr, error.out());
  // The menu is tried only when the item was registered, so the one test below catches either
  // failure and `error` holds the reason for it. The name is then never claimed and no host is
  // told of an icon.
  if (item_registration)
    menu_registration = g_dbus_connection_register_object(connection.get(), kMenuPath, menu_info.get(),
                                                          &menu_vtable, this, nullptr, error.out());
  if (!menu_registration) {
    g_debug("tray: cannot offer the tray icon (%s)", error.message().c_str());
    return;
  }
  // Queued, not refused, while a connection this one replaces still has it.
  owner = g_bus_own_name_on_connection(
      connection.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        auto* s = static_cast<State*>(data);
        // Whichever of this callback and the watcher's comes second does the registering; the
        // first finds the other flag still false.
        s->owned = true;
        s->try_register_with_watcher();
      },
      [](GDBusConnection*, const char* name, gpointer) { g_debug("tray: the name %s is not ours", name); }, this,
      nullptr);
  // A tray host that starts later, or again, shows the icon too.
  watch = g_bus_watch_name_on_connection(
      connection.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->watcher = true;
        s->try_register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* s = static_cast<State*>(data);
        // GIO also calls this at the start when nobody owns the name, so `watcher` tells a host
        // that left from one that was never there.
        if (s->watcher) g_debug("tray: the tray host went away");
        else g_debug("tray: no tray host (%s) on the session bus, so no tray icon for now", kWatcher);
        s->watcher = false;
      },
      this, nullptr);
}

// Called again whenever a watcher appears, since a host that has restarted knows nothing of icons
// registered before.
void Tray::State::try_register_with_watcher() {
  if (!owned || !watcher) return;
  g_dbus_connection_call(
      connection.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        glib::Error error;
        const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // `data` is read only after a successful reply: a cancelled call can end when the state no
        // longer exists.
        if (reply) g_debug("tray: registered with the tray host as %s", static_cast<State*>(data)->name.c_str());
        else if (!error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
          g_debug("tray: the tray host refused the icon (%s)", error.message().c_str());
      },
      this);
}

// A call that changes something is carried out for the user's own
// connections only, as the control service does.
void Tray::State::as_own_user(const char* sender, GDBusMethodInvocation* invocation, std::function<void()> carry_out) {
  glib::as_own_user(connection.get(), sender, invocation, cancellable.get(), std::move(carry_out));
}

void Tray::State::on_item_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<State*>(data);
  const std::string name = method;
  if (name == "Activate") {
    // A click on the icon where the host does not open the menu: shows or
    // hides the ring.
    s->as_own_user(sender, invocation, [s, invocation] {
      // Takes the same way as a click on the menu's first item, so the change is announced to the
      // menu too.
      s->activate(kShowHide);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    });
    return;
  }
  // The menu is the host's to show (ItemIsMenu); scrolling does nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Tray::State::on_item_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError** error, gpointer data) {
  auto* s = static_cast<State*>(data);
  const std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(s->id.c_str());
  if (p == "Title") return g_variant_new_string(s->title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(s->icon.name.c_str());
  if (p == "IconPixmap") return pixmaps(s->icon);
  if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(TrayIcon{});
  if (p == "ToolTip") {
    // Read from the target and not from `shown`, so the text is right even before the change has
    // been announced.
    const bool visible = s->target.state().visible;
    return g_variant_new("(s@a(iiay)ss)", s->icon.name.c_str(), pixmaps(TrayIcon{}), s->title.c_str(),
                         visible ? "The ring shows" : "The ring is hidden");
  }
  // Asks the host to open the menu on a plain click. Hosts that send Activate instead are served
  // by on_item_call.
  if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

GVariant* Tray::State::on_menu_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError** error, gpointer) {
  const std::string_view p = property;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  // Gives an empty array of strings; with a length of 0 the null pointer is not read.
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void Tray::State::on_menu_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                               GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<State*>(data);
  const std::string_view name = method;
  // These two can change the ring or its settings. The other methods only read, or announce what
  // has already changed, and are answered at once.
  if (name == "Event" || name == "EventGroup") {
    g_variant_ref(args);
    s->as_own_user(sender, invocation, [s, method = std::string(method), args, invocation] {
      s->menu_call(method.c_str(), args, invocation);
      g_variant_unref(args);
    });
    return;
  }
  s->menu_call(method, args, invocation);
}

// Each branch must answer the invocation exactly once and release what it unpacked. GDBus has
// already checked the arguments against the interface, so the format strings here have to match
// the interface file.
void Tray::State::menu_call(const char* method, GVariant* args, GDBusMethodInvocation* invocation) {
  const std::string_view name = method;
  auto no_item = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d",
                                          id);
  };
  if (name == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(args, "(ii@as)", &parent, &depth, &names);
    if (parent != kRoot && !is_item(parent)) {
      g_variant_unref(names);
      return no_item(parent);
    }
    // Read fresh, so the layout can be ahead of the revision sent with it; the next announce()
    // raises the revision and signals the difference.
    const TrayState now = target.state();
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth, now, names)));
    g_variant_unref(names);
  } else if (name == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(args, "(@ai@as)", &ids, &names);
    const TrayState now = target.state();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
    const gsize count = g_variant_n_children(ids);
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // Unknown ids are left out without an error: a request for 1 and 9 gets one entry, for item
      // 1.
      if (id == kRoot || is_item(id)) g_variant_builder_add(&list, "(i@a{sv})", id, properties(id, now, names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &list));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(args, "(i&s)", &id, &property);
    if (id != kRoot && !is_item(id)) return no_item(id);
    GVariant* all = properties(id, target.state(), nullptr);
    GVariant* value = g_variant_lookup_value(all, property, nullptr);
    // Frees the whole dictionary; `value` holds a reference of its own and stays valid.
    g_variant_unref(g_variant_ref_sink(all));
    // Reached for a property the item does not carry, such as the label of separator 2 or the
    // toggle-state of Help.
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "item %d has no property %s", id, property);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!is_item(id)) return no_item(id);
    // Other events, such as hovering, are accepted and ignored.
    if (g_str_equal(event, "clicked")) activate(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(args, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      // A bad id does not stop the rest: clicks on 1 and 9 carry out item 1 and report 9 in the
      // answer.
      if (!is_item(id)) g_variant_builder_add(&errors, "i", id);
      else if (g_str_equal(event, "clicked")) activate(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(args, "(i)", &id);
    if (id != kRoot && !is_item(id)) return no_item(id);
    // The host is about to show the menu: what changed unannounced (the
    // login entry, by another program) is announced now.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", announce()));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(args, "(@ai)", &ids);
    // Called once for the whole group, since a second call would find nothing left to announce and
    // return false.
    const bool update = announce();
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const gsize count = g_variant_n_children(ids);
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // The change is not traced to single items: if the login entry changed, a request for 0 and
      // 9 returns 0 to be updated and 9 as an error. If nothing changed, the first list is empty.
      if (id != kRoot && !is_item(id)) g_variant_builder_add(&errors, "i", id);
      else if (update) g_variant_builder_add(&updates, "i", id);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  }
}

}  // namespace appshell
