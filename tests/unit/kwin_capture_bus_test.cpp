// Keeping the ring out of capture against a stand-in for KWin on a private
// session bus: what is loaded where, what the user is told, and that the
// script's file is private and gone once KWin has read it. The real KWin is
// tests/e2e/kwin-capture.test.mjs's.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtk/kwin_capture.h"
#include "private_bus.h"

namespace {

// The order of the interfaces matters: serve() picks them by index, 0 for /KWin, 1 for /Scripting
// and 2 for /Scripting/Script0.
constexpr const char* kFakeXml = R"XML(<node>
  <interface name="org.kde.KWin"><method name="supportInformation"><arg type="s" direction="out"/></method></interface>
  <interface name="org.kde.kwin.Scripting">
    <method name="loadScript"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="out"/></method>
    <method name="isScriptLoaded"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.kde.kwin.Script"><method name="run"/></interface>
</node>)XML";

// The value of `const NAME = "...";` in the script's text.
std::string script_string(const std::string& text, const std::string& name) {
  // Takes the text up to the next quote and undoes no escapes, which is enough for bus names and
  // paths. A name that isn't found gives an empty string.
  const std::string start = "const " + name + " = \"";
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + start.size();
  return text.substr(from, text.find('"', from) - from);
}

// org.kde.KWin, served from a thread of its own (the code under test waits
// for its answers). On run() it reads the script's file as KWin would and,
// where asked, reports one window back as the script would.
class FakeKWin {
 public:
  // What the code under test did, as seen from KWin's side. The path stays empty until loadScript
  // is called; the text and the modes are filled in by run, and a mode stays 0 if stat fails.
  struct Seen {
    std::string path, text, name;
    mode_t file_mode = 0, folder_mode = 0;
    std::vector<std::string> unloaded;
  };

  FakeKWin(std::string version, bool refuse, bool report)
      : version_(std::move(version)), refuse_(refuse), report_(report) {
    // Started in the body, not in the initializer list, because the thread uses members declared
    // after thread_, which must be initialized first. The constructor then waits until the name
    // has been requested and the objects are registered, so a test can call them at once.
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeKWin() {
    // The quit is queued on the loop's own context. Called directly from here it could come before
    // g_main_loop_run and be lost; a queued one is handled once the loop runs.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  // Whether the code under test has answered the window's report (and so
  // has handled it).
  bool report_answered() const { return answered_; }
  Seen seen() {
    // Returns a copy made under the lock, since on_call changes seen_ on the other thread. Later
    // calls don't alter a copy a test already holds.
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    // GDBus delivers calls in the context that is the thread's default when an object is
    // registered, so this must come before the registrations. Otherwise the calls would wait on a
    // context this thread doesn't run.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = testing_bus::connect_bus();
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.KWin", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFakeXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    std::vector<guint> ids;
    ids.push_back(g_dbus_connection_register_object(connection, "/KWin", node->interfaces[0], &vtable, this, nullptr, nullptr));
    ids.push_back(g_dbus_connection_register_object(connection, "/Scripting", node->interfaces[1], &vtable, this, nullptr, nullptr));
    ids.push_back(g_dbus_connection_register_object(connection, "/Scripting/Script0", node->interfaces[2], &vtable, this, nullptr, nullptr));
    // Set last: from here on the test thread may send calls and may use context_ and loop_.
    ready_ = true;
    g_main_loop_run(loop_);
    // Reached after the destructor's quit. Cleaning up on this thread means that no call is being
    // handled while the objects go away.
    for (guint id : ids) g_dbus_connection_unregister_object(connection, id);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Serves all three objects and tells calls apart by method name alone. It runs on the serving
  // thread and holds the lock for the whole call, so seen() can't catch a half-filled record.
  static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeKWin*>(data);
    const std::string m = method;
    std::lock_guard lock(self->mutex_);
    if (m == "supportInformation") {
      const std::string info = "KWin Support Information:\nVersion\n=======\nKWin version: " + self->version_ + "\n";
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", info.c_str()));
    } else if (m == "loadScript") {
      const gchar *path = nullptr, *name = nullptr;
      g_variant_get(args, "(&s&s)", &path, &name);
      self->seen_.path = path;
      self->seen_.name = name;
      self->loaded_ = !self->refuse_;
      // A refusal is answered with -1 and leaves nothing loaded. Otherwise the id is 0, matching
      // the object registered at /Scripting/Script0.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", self->refuse_ ? -1 : 0));
    } else if (m == "run") {
      // The file must be looked at during this call: the code under test removes it, and the test
      // checks that it is gone once start returns. The mask 0777 drops the file type bits and
      // leaves the permissions.
      struct stat file{}, folder{};
      if (stat(self->seen_.path.c_str(), &file) == 0) self->seen_.file_mode = file.st_mode & 0777;
      // The folder is the path up to its last slash, so /a/b/c.js gives /a/b.
      if (stat(self->seen_.path.substr(0, self->seen_.path.rfind('/')).c_str(), &folder) == 0)
        self->seen_.folder_mode = folder.st_mode & 0777;
      std::ifstream in(self->seen_.path);
      std::stringstream text;
      text << in.rdbuf();
      self->seen_.text = text.str();
      if (self->report_) {
        const std::string& t = self->seen_.text;
        // The address of the report is taken from the filled-in script itself, so the report
        // arrives only if the right values were written there.
        const std::string service = script_string(t, "reportService"), path = script_string(t, "reportPath"),
                          interface = script_string(t, "reportInterface");
        // Sent without waiting. The code under test is itself waiting for the answer to run and
        // takes reports on its main context, so a blocking call here would leave both sides
        // waiting until the timeout.
        g_dbus_connection_call(connection, service.c_str(), path.c_str(), interface.c_str(), "WindowFlagged",
                               g_variant_new("(sb)", "{0a1b}", TRUE), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                               nullptr,
                               [](GObject* source, GAsyncResult* result, gpointer data) {
                                 // The reply is null when the call failed, hence the check before
                                 // the unref. The callback runs on the serving thread, where the
                                 // call was made.
                                 GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                                 if (reply) g_variant_unref(reply);
                                 static_cast<FakeKWin*>(data)->answered_ = true;
                               },
                               self);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "isScriptLoaded") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->loaded_));
    } else if (m == "unloadScript") {
      const gchar* name = nullptr;
      // With &s the name is borrowed from args and not copied; push_back makes the copy that
      // outlives the call.
      g_variant_get(args, "(&s)", &name);
      self->seen_.unloaded.push_back(name);
      const bool was = self->loaded_;
      self->loaded_ = false;
      // Answers with the state before the call, so unloading a second time returns false.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", was));
    }
  }

  std::string version_;
  bool refuse_, report_;
  std::thread thread_;
  // Atomic because the test thread polls both without taking the mutex. loaded_ needs no such
  // care, as it is used only inside on_call under the lock.
  std::atomic<bool> ready_ = false, answered_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  Seen seen_;
  bool loaded_ = false;
};

class KWinCaptureBus : public testing_bus::PrivateBusTest {};

TEST_F(KWinCaptureBus, LoadedForThisProcessInAPrivateFileReportedAndUnloaded) {
  FakeKWin kwin("6.7.4", false, true);
  // Capturing starts before start() and ends only after the report has been answered, so a stray
  // line printed while handling the report would fail the exact comparison too.
  testing::internal::CaptureStderr();
  auto capture = appshell::KWinCaptureExclusion::start("app.zeb.glowhalo");
  ASSERT_NE(capture, nullptr);
  // Taken while the script is still loaded; its name is compared below with the one that gets
  // unloaded.
  const FakeKWin::Seen loaded = kwin.seen();
  EXPECT_NE(loaded.text.find("const glowhaloPid = " + std::to_string(getpid()) + ";"), std::string::npos);
  EXPECT_EQ(loaded.file_mode, 0600u);
  EXPECT_EQ(loaded.folder_mode, 0700u);
  EXPECT_FALSE(g_file_test(loaded.path.c_str(), G_FILE_TEST_EXISTS)) << "the script's file outlived the loading";
  EXPECT_TRUE(loaded.name.starts_with("glowhalo-capture-" + std::to_string(getpid()) + "-")) << loaded.name;
  // The report comes in on the main context, as in the app.
  EXPECT_TRUE(testing_bus::iterate_until([&] { return kwin.report_answered(); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GlowHalo: the ring is kept out of screen capture (KWin 6.7.4): screen sharing, recordings and "
                  "screenshots of the screen leave the ring out\n");
  // Destroying the object is what unloads the script, once and under the name it was loaded with.
  capture.reset();
  EXPECT_EQ(kwin.seen().unloaded, std::vector<std::string>{loaded.name});
}

// line is the whole of the expected stderr, so any further output fails the case.
struct RefusedCase {
  const char* version;
  bool refuse;
  const char* line;
};

TEST_F(KWinCaptureBus, WhereItCannotNothingStaysLoadedAndOneLineSaysWhy) {
  const RefusedCase cases[] = {
      {"6.5.90", false, "GlowHalo: the ring shows in screen capture: KWin 6.5.90 is older than 6.6, the first that "
                        "keeps a window out of it\n"},
      {"6.7.4", true, "GlowHalo: the ring shows in screen capture: KWin refused GlowHalo's script (loadScript said "
                      "no)\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.version);
    FakeKWin kwin(c.version, c.refuse, false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(appshell::KWinCaptureExclusion::start("app.zeb.glowhalo"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    const FakeKWin::Seen seen = kwin.seen();
    // After a refusal run is never called, so the file has to be removed on this path as well. For
    // a version that is too old, an empty path shows that loadScript wasn't called.
    if (c.refuse) EXPECT_FALSE(g_file_test(seen.path.c_str(), G_FILE_TEST_EXISTS)) << "the refused script's file stayed";
    else EXPECT_EQ(seen.path, "") << "a script was loaded into a KWin that is too old";
  }
}

TEST_F(KWinCaptureBus, WithoutKWinOnTheBusItSaysTheDesktopOffersNoWay) {
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  // Copied before the change, since g_setenv may invalidate the pointer that g_getenv returned.
  const std::string old = desktop ? desktop : "";
  g_setenv("XDG_CURRENT_DESKTOP", "sway", TRUE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(appshell::KWinCaptureExclusion::start("app.zeb.glowhalo"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GlowHalo: the ring shows in screen capture: sway offers no way to keep a window out of it (KDE Plasma "
            "6.6 and later do)\n");
  // A variable that was unset is removed again and not set to an empty string, so later tests see
  // the same environment.
  if (desktop) g_setenv("XDG_CURRENT_DESKTOP", old.c_str(), TRUE);
  else g_unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
