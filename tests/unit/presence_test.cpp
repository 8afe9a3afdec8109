// Presence against a stand-in application: what the camera mode does to
// the ring at start and when a camera comes on, and that every way in
// reaches the application. No session bus: the control service and the
// tray say so and stay out of the way. Links no GTK.
#include "desktop/presence.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs Presence against a fake application that records each call by name, so the tests can
// compare the exact sequence of shows and hides. The fixture first points the environment at
// temporary folders and only then does a test build its Presence, which keeps the choices file and
// the cameras apart from the user's own. A camera is an empty file, and it counts as on while a
// forked child holds it open. Changes of that kind arrive only while the test turns the main loop
// with iterate_until.
class FakeApp : public appshell::Application {
 public:
  appshell::Window* get_window(std::string_view) override { return nullptr; }
  void show() override { calls.push_back("show"), shown_ = true; }
  void hide() override { calls.push_back("hide"), shown_ = false; }
  bool shown() const override { return shown_; }
  void show_help() override { calls.push_back("help"); }
  void quit() override { calls.push_back("quit"); }

  std::vector<std::string> calls;

 private:
  // The ring counts as shown from the start, so an empty call list after construction means it is
  // still visible.
  bool shown_ = true;
};

// Own folders for the choices, the login entry and the stand-in cameras;
// no session bus.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string* folder : {&home_, &cameras_, &runtime_}) {
      char pattern[] = "/tmp/glowhalo-presence-XXXXXX";
      // g_mkdtemp replaces the X's in place, so each round needs its own writable array.
      ASSERT_NE(g_mkdtemp(pattern), nullptr);
      *folder = pattern;
    }
    ASSERT_TRUE(g_file_set_contents((cameras_ + "/video0").c_str(), "", 0, nullptr));
    for (const char* name : {"XDG_CONFIG_HOME", "GLOWHALO_CAMERA_DIR", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* value = g_getenv(name);
      // An unset variable and an empty one are both saved as "", and TearDown unsets both.
      saved_.emplace_back(name, value ? value : "");
    }
    g_setenv("XDG_CONFIG_HOME", home_.c_str(), TRUE);
    g_setenv("GLOWHALO_CAMERA_DIR", cameras_.c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    // The check matters because holder_ is -1 until a child is forked, and kill with -1 signals
    // every process the user may signal. waitpid then reaps the child.
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    for (const auto& [name, value] : saved_) {
      if (value.empty()) g_unsetenv(name.c_str());
      else g_setenv(name.c_str(), value.c_str(), TRUE);
    }
    for (const std::string& folder : {home_, cameras_, runtime_})
      g_spawn_command_line_sync(("rm -rf " + folder).c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  appshell::Context context(bool when_camera) {
    return appshell::Context{&glowhalo::app_config(), {}, {}, when_camera};
  }

  // A child process holding the stand-in camera open, as a call would.
  void hold_camera() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder_ = fork();
    // The child sends one byte once it has tried to open the file, so the parent goes on only when
    // the camera is really held. pause keeps the descriptor open until TearDown kills the child,
    // and _exit would leave without running the parent's exit handlers.
    if (holder_ == 0) {
      const int fd = open((cameras_ + "/video0").c_str(), O_RDONLY);
      const char ok = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    close(ready[0]);
  }

  template <typename Pred>
  static bool iterate_until(int ms, Pred done) {
    const auto until = Clock::now() + milliseconds(ms);
    // The condition is tested before the deadline, so one that already holds returns at once. The
    // iteration does not block, so the deadline is still noticed when no event arrives.
    while (!done()) {
      if (Clock::now() > until) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  std::string read_choices() const {
    gchar* text = nullptr;
    // The marker tells a file that was never written from one that lacks a given line.
    if (!g_file_get_contents((home_ + "/glowhalo/settings.ini").c_str(), &text, nullptr, nullptr)) return "<none>";
    std::string result = text;
    g_free(text);
    return result;
  }

  FakeApp app_;
  std::string home_, cameras_, runtime_;
  std::vector<std::pair<std::string, std::string>> saved_;
  pid_t holder_ = -1;
};

TEST_F(PresenceTest, APlainStartLeavesTheRingShownAndKeepsNoCameraChoice) {
  appshell::Presence presence(app_, context(false));
  EXPECT_TRUE(app_.calls.empty());
  EXPECT_EQ(read_choices(), "<none>");
}

TEST_F(PresenceTest, WhenCameraWithNoCameraOnHidesTheRingAtStartAndKeepsTheChoice) {
  appshell::Presence presence(app_, context(true));
  EXPECT_EQ(app_.calls, std::vector<std::string>{"hide"});
  EXPECT_NE(read_choices().find("camera-mode=true"), std::string::npos) << read_choices();

  // The choice kept: the next plain start follows the cameras too.
  FakeApp next;
  // This one is built without the camera option and still hides the ring, so the choice can only
  // have come from the settings file.
  appshell::Presence again(next, context(false));
  EXPECT_EQ(next.calls, std::vector<std::string>{"hide"});
}

TEST_F(PresenceTest, ACameraComingOnShowsTheRingAndTheCameraModeTurnedOffShowsItForGood) {
  appshell::Presence presence(app_, context(true));
  ASSERT_EQ(app_.calls, std::vector<std::string>{"hide"});
  // The camera is opened after Presence has started, so what follows tests a change and not the
  // state at start.
  hold_camera();
  EXPECT_TRUE(iterate_until(10000, [&] { return app_.calls.size() > 1; }));
  // The list is compared whole, so a second show for the same camera would fail.
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"hide", "show"}));

  presence.set_camera_mode(false);
  // The last call was already a show, so this holds whether or not turning the mode off calls show
  // again.
  EXPECT_EQ(app_.calls.back(), "show");
  EXPECT_NE(read_choices().find("camera-mode=false"), std::string::npos) << read_choices();
}

TEST_F(PresenceTest, ShowingAndHidingReachTheApplication) {
  appshell::Presence presence(app_, context(false));
  presence.set_visible(false);
  presence.set_visible(true);
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"hide", "show"}));
}

}  // namespace
