// The command line and the D-Bus service it reaches, against a private
// session bus (a dbus-daemon of the test's own).
#include "desktop/remote_control.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "glib/session_bus.h"
#include "private_bus.h"

namespace {

using appshell::RemoteCommand;
using glowhalo::Action;

// Tests the command line in two halves: the parser as a plain function over a table, and the D-Bus
// service that carries the commands, on a private bus. The service answers only while the test's
// own thread turns the main loop, so calls to it go out from a second thread and this one iterates
// until they are done. Each service test builds a Target, hands its functions to a RemoteControl,
// waits until the instance's name is on the bus, and then checks the Target's counters. In the
// table rows, when_camera and autostart are false unless given.
struct ParseCase {
  std::vector<std::string_view> args;
  Action action;
  bool when_camera = false;
  bool autostart = false;
};

TEST(CommandLine, EachOptionAloneAndWhatIsRefused) {
  // Repeating an option is accepted, while two different ones together are refused, even
  // --autostart=on with --autostart=off. Options match in full and in their exact case, so --Show,
  // --show=1 and --autostart= are errors.
  const ParseCase cases[] = {
      {{}, Action::start},
      {{"--show"}, Action::show},
      {{"--hide"}, Action::hide},
      {{"--toggle"}, Action::toggle},
      {{"--quit"}, Action::quit},
      {{"--version"}, Action::version},
      {{"--help"}, Action::help},
      {{"-h"}, Action::help},
      {{"--toggle", "--toggle"}, Action::toggle},  // the same twice is still one thing to do
      {{"--show", "--hide"}, Action::usage_error},
      {{"--Show"}, Action::usage_error},
      {{"--show=1"}, Action::usage_error},
      {{"show"}, Action::usage_error},
      {{""}, Action::usage_error},
      {{"-"}, Action::usage_error},
      {{"--"}, Action::usage_error},
      {{"--when-camera"}, Action::start, true},
      {{"--when-camera", "--when-camera"}, Action::start, true},
      {{"--when-camera", "--show"}, Action::usage_error},
      {{"--hide", "--when-camera"}, Action::usage_error},
      {{"--when-camera=on"}, Action::usage_error},
      {{"--autostart=on"}, Action::autostart, false, true},
      {{"--autostart=off"}, Action::autostart, false, false},
      {{"--autostart=on", "--autostart=on"}, Action::autostart, false, true},
      {{"--autostart=on", "--autostart=off"}, Action::usage_error},
      {{"--autostart=on", "--when-camera"}, Action::usage_error},
      {{"--autostart"}, Action::usage_error},
      {{"--autostart="}, Action::usage_error},
      {{"--autostart=yes"}, Action::usage_error},
      {{"--autostart=ON"}, Action::usage_error},
      {{"--autostarton"}, Action::usage_error},
  };
  for (const ParseCase& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const auto line = glowhalo::parse_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    // An error text must be present exactly when the line is refused.
    EXPECT_EQ(line.error.empty(), c.action != Action::usage_error);
    // For a refused line only the action and the error text are checked, not the other fields.
    if (c.action == Action::usage_error) continue;
    EXPECT_EQ(line.when_camera, c.when_camera);
    EXPECT_EQ(line.autostart, c.autostart);
  }
}

TEST(CommandLine, UsageNamesEveryOptionAndStatus) {
  const std::string text = glowhalo::usage_text("glowhalo");
  // The search is for substrings, so the status 2 is given with a space on either side to keep a
  // digit inside another number from matching.
  for (const char* word : {"--show", "--hide", "--toggle", "--quit", "--version", "--help", "--when-camera",
                           "--autostart=on|off", "104", "105", "106", "107", " 2 "})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

// The service on a bus of the test's own, and the command line's side of
// it called from another thread while this one serves.
class PrivateBus : public testing_bus::PrivateBusTest {
 protected:
  template <typename Pred>
  static bool iterate_until(Pred done) {
    return testing_bus::iterate_until(done);
  }

  // Sends a command from another thread (as the command line would, from
  // another process) while this one serves: how many instances answered
  // (-1: it could not be sent).
  static int send(RemoteCommand command) {
    // The launch policy matters: a deferred task would run inside get() on this thread, and nobody
    // would be serving the call it waits for.
    auto result = std::async(std::launch::async, [command] { return appshell::send_remote_command(kId, command); });
    iterate_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // get() also waits for the thread if the loop above gave up at its time limit, so the thread
    // does not outlive this call.
    const appshell::Result<appshell::RemoteOutcome> sent = result.get();
    const appshell::Error* error = appshell::error_of(sent);
    // GoogleTest evaluates the streamed message only when the check fails, so the null error of a
    // successful send is not dereferenced.
    EXPECT_EQ(error, nullptr) << error->message;
    return error ? -1 : std::get<appshell::RemoteOutcome>(sent).answered;
  }

  // A raw call, for what the command line never sends.
  static GError* raw_call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    // The task writes to error through a reference, so it must have finished before this function
    // returns; the get() below makes sure of that. The caller owns the error returned and frees
    // it.
    auto result = std::async(std::launch::async, [&] {
      GDBusConnection* bus = testing_bus::connect_bus();
      // The instance's name ends in its process id, and the service runs in this same process, so
      // getpid() gives the right one.
      const std::string name = std::string(kId) + ".Instance" + std::to_string(getpid());
      GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), "/test/glowhalo", interface, method, args,
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      if (reply) g_variant_unref(reply);
      g_object_unref(bus);
    });
    iterate_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    result.get();
    return error;
  }

  static constexpr const char* kId = "test.glowhalo";
};

struct Target {
  bool visible = true;
  int shows = 0, hides = 0, quits = 0;
  // The functions hold a pointer to this Target, so it must outlive the RemoteControl and stay in
  // place. The tests declare it first, which destroys it last.
  appshell::RemoteTarget functions() {
    // The order is show, hide, quit, then the query for the current state. Toggle has no function
    // of its own and shows up as a show or a hide.
    return {[this] { ++shows, visible = true; }, [this] { ++hides, visible = false; }, [this] { ++quits; },
            [this] { return visible; }};
  }
};

bool reachable() {
  auto outcome = std::async(std::launch::async, [] {
    GDBusConnection* bus = testing_bus::connect_bus();
    const std::string name = std::string("test.glowhalo.Instance") + std::to_string(getpid());
    // The question goes to the bus daemon and not to the instance, so it gets its answer although
    // this thread is blocked in get() meanwhile. The instance gains its name between two tries,
    // when iterate_until turns the loop.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    // A failed call counts as not reachable, and the caller's loop simply asks again.
    if (owner) g_variant_get(owner, "(b)", &has), g_variant_unref(owner);
    g_object_unref(bus);
    return bool(has);
  });
  return outcome.get();
}

TEST_F(PrivateBus, CommandsReachTheInstanceAndToggleFollowsItsState) {
  Target target;
  appshell::RemoteControl control(kId, target.functions());
  // Without this wait a command could be sent before the name is on the bus, and no instance would
  // answer.
  ASSERT_TRUE(iterate_until(reachable));

  EXPECT_EQ(send(RemoteCommand::hide), 1);
  EXPECT_FALSE(target.visible);
  EXPECT_EQ(send(RemoteCommand::toggle), 1);
  EXPECT_TRUE(target.visible);
  EXPECT_EQ(send(RemoteCommand::toggle), 1);
  EXPECT_FALSE(target.visible);
  EXPECT_EQ(send(RemoteCommand::show), 1);
  EXPECT_EQ(send(RemoteCommand::show), 1);  // shown already: still an answer
  EXPECT_TRUE(target.visible);
  EXPECT_EQ(send(RemoteCommand::quit), 1);
  EXPECT_EQ(target.quits, 1);
  // The three shows are one toggle and two show commands; the two hides are one hide and one
  // toggle.
  EXPECT_EQ(target.shows, 3);
  EXPECT_EQ(target.hides, 2);
}

TEST_F(PrivateBus, MalformedCallsGetAnErrorAndChangeNothing) {
  Target target;
  appshell::RemoteControl control(kId, target.functions());
  ASSERT_TRUE(iterate_until(reachable));
  struct Bad {
    const char* interface;
    const char* method;
    GVariant* args;
  };
  // The rows cover arguments where none are taken, an unknown method, an unknown interface,
  // writing Visible, and reading an unknown property. The argument variants start out floating and
  // the call consumes them, so each row can be sent only once.
  const Bad calls[] = {
      {"test.glowhalo.Control", "Hide", g_variant_new("(s)", "now")},
      {"test.glowhalo.Control", "Quit", g_variant_new("(b)", TRUE)},
      {"test.glowhalo.Control", "Explode", nullptr},
      {"test.glowhalo.Other", "Hide", nullptr},
      {"org.freedesktop.DBus.Properties", "Set",
       g_variant_new("(ssv)", "test.glowhalo.Control", "Visible", g_variant_new_boolean(FALSE))},
      {"org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "test.glowhalo.Control", "Hidden")},
  };
  for (const Bad& bad : calls) {
    SCOPED_TRACE(bad.method);
    GError* error = raw_call(bad.interface, bad.method, bad.args);
    EXPECT_NE(error, nullptr);
    if (error) g_error_free(error);
  }
  EXPECT_TRUE(target.visible);
  // The sum is zero only if none of the three functions ran, which also catches a hide followed by
  // a show that would leave visible true.
  EXPECT_EQ(target.shows + target.hides + target.quits, 0);
}

// The unique name of the connection that owns the instance's name, or "".
std::string instance_owner() {
  auto outcome = std::async(std::launch::async, [] {
    GDBusConnection* bus = testing_bus::connect_bus();
    const std::string name = std::string("test.glowhalo.Instance") + std::to_string(getpid());
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    std::string unique;
    if (owner) {
      const char* text = nullptr;
      // The format "&s" borrows the text from the variant, so it is copied into the string before
      // the variant is released.
      g_variant_get(owner, "(&s)", &text);
      unique = text;
      g_variant_unref(owner);
    }
    g_object_unref(bus);
    return unique;
  });
  return outcome.get();
}

// GDBus keeps the buffer it read the largest message into; a large call is
// refused, and the service goes on on a connection of its own anew.
TEST_F(PrivateBus, ALargeCallIsRefusedAndTheServiceGoesOnOnANewConnection) {
  Target target;
  appshell::RemoteControl control(kId, target.functions());
  ASSERT_TRUE(iterate_until(reachable));
  // The second round sends its large call to the connection that replaced the first, so it shows
  // that the replacement refuses such calls and is replaced in turn.
  for (const char* method : {"Hide", "Quit"}) {
    SCOPED_TRACE(method);
    // The bus gives every connection a unique name and does not reuse it, so a different owner
    // later on proves a new connection.
    const std::string before = instance_owner();
    ASSERT_FALSE(before.empty());
    // 1 << 20 is 1048576 characters, so the message is a little over 1 MiB.
    GError* error = raw_call("test.glowhalo.Control", method, g_variant_new("(s)", std::string(1 << 20, 'x').c_str()));
    ASSERT_NE(error, nullptr);
    char* name = g_dbus_error_get_remote_error(error);
    EXPECT_STREQ(name, "org.freedesktop.DBus.Error.LimitsExceeded") << error->message;
    g_free(name);
    g_error_free(error);
    // The name may have no owner for a moment between the two connections, so an empty answer
    // means to keep waiting.
    EXPECT_TRUE(iterate_until([&] {
      const std::string now = instance_owner();
      return !now.empty() && now != before;
    }));
  }
  EXPECT_EQ(target.shows + target.hides + target.quits, 0);
  EXPECT_EQ(send(RemoteCommand::hide), 1);
  EXPECT_FALSE(target.visible);
  // A call of the usual size with arguments still gets GDBus's own error.
  GError* error = raw_call("test.glowhalo.Control", "Hide", g_variant_new("(s)", "now"));
  ASSERT_NE(error, nullptr);
  char* name = g_dbus_error_get_remote_error(error);
  EXPECT_STREQ(name, "org.freedesktop.DBus.Error.InvalidArgs");
  g_free(name);
  g_error_free(error);
}

TEST_F(PrivateBus, VisibleIsAnnouncedWhenItChanges) {
  Target target;
  appshell::RemoteControl control(kId, target.functions());
  ASSERT_TRUE(iterate_until(reachable));
  // The subscription is made on this thread, so its callback runs from the default main context
  // that the loops below turn.
  GDBusConnection* bus = testing_bus::connect_bus();
  std::vector<bool> seen;
  const guint id = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/test/glowhalo", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer data) {
        // PropertiesChanged carries the interface name, the changed properties and the invalidated
        // names, so child 1 is the dictionary of new values.
        GVariant* changed = g_variant_get_child_value(args, 1);
        gboolean visible = FALSE;
        if (g_variant_lookup(changed, "Visible", "b", &visible))
          static_cast<std::vector<bool>*>(data)->push_back(visible);
        g_variant_unref(changed);
      },
      &seen, nullptr);
  // Subscribing goes out on its own; a round trip makes sure it is in place.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // The bus handles one connection's messages in order, so the answer to GetId means the
  // subscription sent before it has been processed. Without it the first announcement could be
  // missed.
  g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // Changing the field says nothing on the bus by itself; visible_changed makes the service look
  // at the state again.
  target.visible = false;
  control.visible_changed();
  control.visible_changed();  // no change: nothing said
  target.visible = true;
  control.visible_changed();
  EXPECT_TRUE(iterate_until([&] { return seen.size() >= 2; }));
  // The wait above stops at two signals, so these extra turns give a surplus third one the chance
  // to arrive and fail the comparison.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  // The callback writes into seen through a raw pointer, so the subscription ends while the vector
  // still exists.
  g_dbus_connection_signal_unsubscribe(bus, id);
  g_object_unref(bus);
}

TEST(RemoteCommand, WithoutASessionBusSaysSo) {
  // The object must live to the end of the test, because its destructor brings the old environment
  // back.
  testing_bus::NoSessionBus no_bus;
  // This confirms the premise first: no address is found, neither from the variable nor by way of
  // the runtime folder.
  EXPECT_FALSE(appshell::glib::session_bus_address());
  const auto outcome = appshell::send_remote_command("test.glowhalo", RemoteCommand::hide);
  const appshell::Error* error = appshell::error_of(outcome);
  // The streamed text is evaluated only if error is null, which is when the result holds an
  // outcome that std::get can read.
  ASSERT_NE(error, nullptr) << "answered by " << std::get<appshell::RemoteOutcome>(outcome).answered;
  EXPECT_NE(error->message.find("no D-Bus session bus"), std::string::npos) << error->message;
}

}  // namespace
