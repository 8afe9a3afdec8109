// The tray icon and its menu against a stand-in tray host on a private
// session bus (a dbus-daemon of the test's own): a StatusNotifierWatcher
// that records the items registered with it, and a host's calls of the
// menu over com.canonical.dbusmenu.
#include "desktop/tray.h"

#include "private_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_bus::connect_bus;
using testing_bus::iterate_for;
using testing_bus::iterate_until;

// A stand-in tray host: owns org.kde.StatusNotifierWatcher while it runs
// and records what registers; calls the item's menu as a host does.
class Host {
 public:
  // The bus connection lasts as long as the Host, not from start() to stop(), so one Host can take
  // the watcher name, give it up and take it again, and can call the item even while it is no
  // host.
  Host() : bus_(connect_bus()) {}
  ~Host() {
    // Goes before the unref because stop() still uses bus_. It also does no harm to a Host that
    // was never started, as each handle is then still zero or null.
    stop();
    g_object_unref(bus_);
  }

  // Puts the watcher object on the connection first and asks for the name second, so that whoever
  // sees the name appear finds an object that answers. A second start() needs a stop() in between,
  // since the handles kept here are overwritten.
  void start() {
    static const char* xml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)XML";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* args,
           GDBusMethodInvocation* invocation, gpointer data) {
          const char* service = nullptr;
          // The &s format lends a pointer into args, which is good only during this handler; the
          // std::string in Registration takes the copy that stays.
          g_variant_get(args, "(&s)", &service);
          // The service is the text the item passed, while the sender is the unique bus name of
          // the connection it came from. Two registrations can share the first and still differ in
          // the second.
          static_cast<Host*>(data)->registered.push_back({service, sender});
          // A null value stands for an empty reply. The caller still needs it, or its call would
          // stay open until it timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  // Undoes start() in reverse: the name goes before the object behind it. Each handle is cleared
  // once released, so a second stop() finds nothing to do. The recorded registrations stay.
  void stop() {
    if (owner_) g_bus_unown_name(owner_), owner_ = 0;
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_), registration_ = 0;
    if (node_) g_dbus_node_info_unref(node_), node_ = nullptr;
  }

  // A call to the registered item, answered while the loop runs; null on
  // error (then `error` says it).
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 std::string* error = nullptr) {
    // The callback fills this through its address, so call() must not return while the reply is
    // still due; it runs the loop until done is set.
    struct Result {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } result;
    // A floating args is taken over by the call, so callers pass g_variant_new() results without
    // an unref. The null reply type accepts a reply of any shape, and after 3000 ms without one
    // the call ends as an error.
    g_dbus_connection_call(
        bus_, item_name().c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* e = nullptr;
          r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          if (e) r->error = e->message, g_error_free(e);
          r->done = true;
        },
        &result);
    EXPECT_TRUE(iterate_until([&] { return result.done; }));
    // Written on success too, where it becomes empty, so a text from an earlier call cannot linger
    // in the caller's string.
    if (error) *error = result.error;
    return result.reply;
  }

  // Get answers with a variant inside a tuple, such as (<uint32 3>,) for Version; this hands back
  // the inner uint32 3. The value holds its own reference, so it outlives the reply, and the
  // caller must unref it.
  GVariant* property(const char* interface, const char* path, const char* name) {
    GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  struct MenuItem {
    int id;
    std::string label, type, toggle_type;
    // Stays at -1 when the item sends no toggle-state, which keeps an item without a check apart
    // from an unchecked one, whose state is 0.
    int toggle_state = -1;
  };

  // The menu as GetLayout gives it.
  std::vector<MenuItem> menu() {
    // Asks from the root item 0, to unlimited depth (-1), with an empty name list, which in this
    // protocol means all properties.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuItem> items;
    if (!reply) return items;
    // The reply is a revision followed by the layout, hence child 1. The layout is the root's id,
    // properties and children, hence child 2 on the next line.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child comes wrapped in a variant of its own, so there are two references to release
      // per item: the box and what was in it.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuItem item;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &item.id, &props, nullptr);
      const char* text = nullptr;
      // The text is borrowed from props and so is copied before props is released. A property that
      // is absent leaves the field at its default, which is how a separator ends up with an empty
      // label.
      if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
      if (g_variant_lookup(props, "toggle-type", "&s", &text)) item.toggle_type = text;
      g_variant_lookup(props, "toggle-state", "i", &item.toggle_state);
      items.push_back(item);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
  }

  // Reads the menu anew at each call, so the answer is the menu's present state. The first label
  // with this beginning wins: "Light" finds "Light Only While a Camera Is On". With no match the
  // id is -1.
  MenuItem item(const std::string& label_start) {
    for (const MenuItem& item : menu())
      if (item.label.starts_with(label_start)) return item;
    return {-1, "", "", "", -1};
  }

  // A click on the item, as the host sends it.
  bool click(int id) {
    // The arguments are the item's id, the event's name, its data and a timestamp. True means only
    // that the call was answered without an error; what the click did has to be checked on the
    // target.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  // The item's signals on the menu's path, recorded as they come.
  void listen() {
    // With no sender and no signal name given, signals from whichever connection serves the menu
    // path get here, and the handler sorts them by name.
    g_dbus_connection_signal_subscribe(
        bus_, nullptr, "com.canonical.dbusmenu", nullptr, "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* args,
           gpointer data) {
          auto* host = static_cast<Host*>(data);
          if (std::string_view(signal) == "LayoutUpdated") ++host->layout_updates;
          if (std::string_view(signal) != "ItemsPropertiesUpdated") return;
          // The signal carries the updated properties first and the removed ones second; only the
          // first list is read.
          GVariant* updated = g_variant_get_child_value(args, 0);
          for (gsize i = 0; i < g_variant_n_children(updated); ++i) {
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(updated, i, "(i@a{sv})", &id, &props);
            gint32 state = -1;
            const char* label = nullptr;
            // Every value is appended, not just the latest kept, so a test can tell one update
            // from the same update sent twice.
            if (g_variant_lookup(props, "toggle-state", "i", &state)) host->toggle_updates[id].push_back(state);
            if (g_variant_lookup(props, "label", "&s", &label)) host->label_updates[id].push_back(label);
            g_variant_unref(props);
          }
          g_variant_unref(updated);
        },
        this, nullptr);
    // The subscription is in place once a round trip has been made.
    g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  }

  // Worked out here separately from the tray, which runs in this same process: with pid 4321 the
  // name is "org.kde.StatusNotifierItem-4321-1". The tray has to own exactly this name for call()
  // to reach it.
  static std::string item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

  struct Registration {
    std::string service, sender;
  };
  std::vector<Registration> registered;
  std::map<int, std::vector<int>> toggle_updates;
  std::map<int, std::vector<std::string>> label_updates;
  int layout_updates = 0;

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0, owner_ = 0;
};

// What the items act on, as the application would.
struct Target {
  appshell::TrayState state;
  // When false, set_camera_mode leaves the mode off whatever is asked, as on && false is false.
  bool can_watch_cameras = true;
  int helps = 0, quits = 0;
  // The functions hold a pointer to this Target, so it must stay in place and outlive the tray
  // that is given them.
  appshell::TrayTarget functions() {
    return {.state = [this] { return state; },
            .show = [this] { state.visible = true; },
            .hide = [this] { state.visible = false; },
            .help = [this] { ++helps, state.visible = true; },
            .quit = [this] { ++quits; },
            .set_camera_mode = [this](bool on) { state.camera_mode = on && can_watch_cameras; },
            .set_autostart = [this](bool on) { state.autostart = on; }};
  }
};

appshell::TrayIcon test_icon() {
  appshell::TrayIcon icon{.name = "test.glowhalo", .width = 2, .height = 1, .argb = {}};
  // The length is given outright: 2 by 1 pixels at 4 bytes each make 8. The IconPixmap property is
  // expected to return the same bytes in the same order.
  icon.argb = std::string("\xff\x10\x20\x30\x80\x40\x50\x60", 8);
  return icon;
}

class TrayOnPrivateBus : public testing_bus::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // Host would be made with no bus behind it.
    if (HasFatalFailure()) return;
    host_ = std::make_unique<Host>();
  }
  void TearDown() override {
    // The host lets go of its connection while the bus is still there.
    host_.reset();
    PrivateBusTest::TearDown();
  }

  // The test holds the tray in a local, so it is gone before TearDown drops the host and before
  // target_, which its functions point into, is destroyed.
  std::unique_ptr<appshell::Tray> start_tray() {
    auto tray = std::make_unique<appshell::Tray>("test.glowhalo", "GlowHalo", test_icon(), target_.functions());
    return tray;
  }

  std::unique_ptr<Host> host_;
  Target target_;
};

TEST_F(TrayOnPrivateBus, RegistersWithTheHostAndOffersItsIconAndMenu) {
  host_->start();
  auto tray = start_tray();
  ASSERT_TRUE(iterate_until([&] { return !host_->registered.empty(); }));
  EXPECT_EQ(host_->registered[0].service, Host::item_name());

  struct Property {
    const char* name;
    std::string expected;  // the value as GVariant prints it
  };
  const Property properties[] = {
      {"Id", "'test.glowhalo'"},
      {"Title", "'GlowHalo'"},
      {"Status", "'Active'"},
      {"Category", "'ApplicationStatus'"},
      {"IconName", "'test.glowhalo'"},
      {"IconPixmap", "[(2, 1, [byte 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60])]"},
      {"ItemIsMenu", "true"},
      {"Menu", "objectpath '/MenuBar'"},
  };
  for (const Property& p : properties) {
    SCOPED_TRACE(p.name);
    GVariant* value = host_->property("org.kde.StatusNotifierItem", "/StatusNotifierItem", p.name);
    ASSERT_TRUE(value);
    // TRUE prints the types as well, so that Menu must be an object path and not merely a string
    // with the same text.
    gchar* text = g_variant_print(value, TRUE);
    EXPECT_EQ(std::string(text), p.expected);
    g_free(text);
    g_variant_unref(value);
  }
  GVariant* version = host_->property("com.canonical.dbusmenu", "/MenuBar", "Version");
  ASSERT_TRUE(version);
  EXPECT_EQ(g_variant_get_uint32(version), 3u);
  g_variant_unref(version);

  const auto menu = host_->menu();
  std::vector<std::string> labels;
  // Separators are written as "---" so that one comparison covers the labels, their order and
  // where the dividers stand.
  for (const auto& item : menu) labels.push_back(item.type == "separator" ? "---" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Hide Ring", "---", "Light Only While a Camera Is On", "Start at Login",
                                              "---", "Help", "Quit"}));
  EXPECT_EQ(host_->item("Light").toggle_type, "checkmark");
  EXPECT_EQ(host_->item("Light").toggle_state, 0);
  EXPECT_EQ(host_->item("Start").toggle_type, "checkmark");
  EXPECT_EQ(host_->item("Start").toggle_state, 0);
  EXPECT_EQ(host_->item("Hide").toggle_type, "");
}

TEST_F(TrayOnPrivateBus, EachItemDoesWhatItSays) {
  host_->start();
  auto tray = start_tray();
  ASSERT_TRUE(iterate_until([&] { return !host_->registered.empty(); }));
  // The state is the whole state expected after the click, so a click that also changed something
  // else fails. The two counts are running totals, not what this step adds.
  struct Step {
    const char* item;  // the label's start
    appshell::TrayState after;
    int helps, quits;
  };
  // The steps build on each other and their order matters. Hiding the ring just before Help shows
  // that Help brings it back, and Help's count of 1 carries on into the Quit step.
  const Step steps[] = {
      {"Hide Ring", {.visible = false}, 0, 0},
      {"Show Ring", {.visible = true}, 0, 0},
      {"Light", {.visible = true, .camera_mode = true}, 0, 0},
      {"Start", {.visible = true, .camera_mode = true, .autostart = true}, 0, 0},
      {"Light", {.visible = true, .autostart = true}, 0, 0},
      {"Start", {.visible = true}, 0, 0},
      {"Hide Ring", {.visible = false}, 0, 0},
      {"Help", {.visible = true}, 1, 0},
      {"Quit", {.visible = true}, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.item);
    // Looked up again at each step, because the first label follows the state: "Show Ring" can be
    // found only once the ring is hidden.
    const int id = host_->item(step.item).id;
    // Rejects both -1, for no such label, and 0, the root of the menu.
    ASSERT_GT(id, 0);
    EXPECT_TRUE(host_->click(id));
    // Checked with no further wait, so the tray must have acted by the time it answers the click.
    EXPECT_EQ(target_.state, step.after);
    EXPECT_EQ(target_.helps, step.helps);
    EXPECT_EQ(target_.quits, step.quits);
  }
  // What is no item, or no click, does nothing.
  const appshell::TrayState before = target_.state;
  EXPECT_FALSE(host_->click(99));
  // Unlike the unknown id above, this event is answered without an error; it just must not quit a
  // second time.
  GVariant* hovered = host_->call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", host_->item("Quit").id, "hovered",
                                                g_variant_new_int32(0), 0u));
  ASSERT_TRUE(hovered);
  g_variant_unref(hovered);
  EXPECT_EQ(target_.state, before);
  EXPECT_EQ(target_.quits, 1);
}

TEST_F(TrayOnPrivateBus, TheItemsFollowChangesMadeElsewhere) {
  host_->start();
  auto tray = start_tray();
  ASSERT_TRUE(iterate_until([&] { return !host_->registered.empty(); }));
  host_->listen();
  // The ids are taken while the ring still shows, since "Hide Ring" is no longer there to find
  // afterwards. The signals are keyed by id, and an item is expected to keep its id when its label
  // changes.
  const int show_hide = host_->item("Hide Ring").id, camera = host_->item("Light").id,
            login = host_->item("Start").id;

  // The command line hid the ring; the login entry was written by another
  // program; the camera mode came on.
  target_.state.visible = false;
  tray->changed();
  target_.state.autostart = true;
  target_.state.camera_mode = true;
  tray->changed();
  tray->changed();  // nothing new: nothing said
  ASSERT_TRUE(iterate_until([&] { return host_->layout_updates >= 2; }));
  // Two updates have already come; this gives a third, from the call with nothing new, time to
  // arrive and fail the count below.
  iterate_for(100);
  // Exactly one entry: the second changed() had news of the checks only, so the label must not be
  // sent again.
  EXPECT_EQ(host_->label_updates[show_hide], std::vector<std::string>{"Show Ring"});
  EXPECT_EQ(host_->toggle_updates[camera], std::vector<int>{1});
  EXPECT_EQ(host_->toggle_updates[login], std::vector<int>{1});
  EXPECT_EQ(host_->layout_updates, 2);
  EXPECT_EQ(host_->item("Show Ring").id, show_hide);
  EXPECT_EQ(host_->item("Light").toggle_state, 1);
  EXPECT_EQ(host_->item("Start").toggle_state, 1);

  // Changed with nobody telling the tray (the entry removed by hand): the
  // menu read shows it, and AboutToShow says the host must read again.
  target_.state.autostart = false;
  EXPECT_EQ(host_->item("Start").toggle_state, 0);
  GVariant* update = host_->call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(update);
  gchar* printed = g_variant_print(update, FALSE);
  EXPECT_STREQ(printed, "(true,)");
  g_free(printed);
  g_variant_unref(update);
}

TEST_F(TrayOnPrivateBus, ACheckTheTargetRefusedIsSetBack) {
  host_->start();
  // Clicking the camera item now calls set_camera_mode(true) and the state stays off.
  target_.can_watch_cameras = false;
  auto tray = start_tray();
  ASSERT_TRUE(iterate_until([&] { return !host_->registered.empty(); }));
  host_->listen();
  const int camera = host_->item("Light").id;
  EXPECT_TRUE(host_->click(camera));
  // The state never changed, yet an update is required: a host may have drawn the check itself at
  // the click, and the 0 sent here takes it away again.
  ASSERT_TRUE(iterate_until([&] { return !host_->toggle_updates[camera].empty(); }));
  EXPECT_EQ(host_->toggle_updates[camera], std::vector<int>{0});
  EXPECT_EQ(host_->item("Light").toggle_state, 0);
}

TEST_F(TrayOnPrivateBus, AHostStartedLaterOrAgainShowsTheIcon) {
  auto tray = start_tray();
  iterate_for(300);  // connected, and found no host
  EXPECT_TRUE(host_->registered.empty());
  host_->start();
  ASSERT_TRUE(iterate_until([&] { return host_->registered.size() == 1; }));
  host_->stop();
  // Lets the tray see the name lose its owner before it comes back.
  iterate_for(200);
  host_->start();
  // The list is not cleared by stop(), so the second registration makes its size 2.
  ASSERT_TRUE(iterate_until([&] { return host_->registered.size() == 2; }));
  EXPECT_EQ(host_->registered[1].service, Host::item_name());
}

// GDBus keeps the buffer it read the largest message into: a large call is
// refused, and the icon comes back from a connection of its own anew.
TEST_F(TrayOnPrivateBus, ALargeCallIsRefusedAndTheIconComesBackFromANewConnection) {
  host_->start();
  auto tray = start_tray();
  ASSERT_TRUE(iterate_until([&] { return host_->registered.size() == 1; }));
  std::string error;
  // The event name alone is 1 << 20, or 1048576, bytes long. The error text is asked for because a
  // null reply by itself would not tell a refusal from a timeout.
  GVariant* reply = host_->call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", 1, std::string(1 << 20, 'x').c_str(), g_variant_new_int32(0), 0u),
                                &error);
  EXPECT_EQ(reply, nullptr);
  EXPECT_NE(error.find("LimitsExceeded"), std::string::npos) << error;
  ASSERT_TRUE(iterate_until([&] { return host_->registered.size() == 2; }));
  EXPECT_EQ(host_->registered[1].service, Host::item_name());
  // The same service name from a different unique name shows that the item registered over a new
  // connection and not again over the old one.
  EXPECT_NE(host_->registered[1].sender, host_->registered[0].sender);
  EXPECT_TRUE(target_.state.visible);
  const auto show_hide = host_->item("Hide Ring");
  ASSERT_NE(show_hide.id, -1);
  // The new connection must serve a working menu too, not just an icon.
  EXPECT_TRUE(host_->click(show_hide.id));
  EXPECT_TRUE(iterate_until([&] { return !target_.state.visible; }));
}

TEST(Tray, WithoutASessionBusThereIsNoIconAndNothingIsSaid) {
  testing_bus::NoSessionBus no_bus;
  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the tray before the captured text is read, so anything printed on
    // the way out counts as well.
    Target target;
    appshell::Tray tray("test.glowhalo", "GlowHalo", test_icon(), target.functions());
    iterate_for(100);
    // Telling the tray of a change must be harmless and silent even when it has no connection to
    // send it on.
    tray.changed();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
