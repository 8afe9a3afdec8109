// The start-up hook and the cursor command as they run on macOS, against
// the simulated Objective-C runtime and a stand-in for the shell.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/platform.h"
#include "app/lib.h"
#include "objc_sim_control.h"

// The pieces of the real build that these tests do not exercise.
std::span<const appshell::EmbeddedAsset> glowhalo_page_assets() { return {}; }
std::span<const appshell::EmbeddedAsset> glowhalo_icon_assets() { return {}; }
appshell::Error appshell::platform::run(const Context&, Hooks) { return Error{"no platform in this test"}; }

namespace {

// Replays whatever the constructor was given, a native handle or an error, on each ns_window()
// call, so a test picks the hook's branch by the argument it passes.
class FakeWindow : public appshell::Window {
 public:
  explicit FakeWindow(std::variant<void*, appshell::Error> handle) : handle_(std::move(handle)) {}
  std::string_view label() const override { return "main"; }
  std::variant<void*, appshell::Error> ns_window() override {
    ++handle_requests;
    return handle_;
  }
  int handle_requests = 0;

 private:
  std::variant<void*, appshell::Error> handle_;
};

// Does not own the window it is given, so the FakeWindow must outlive it. A null pointer stands
// for an application whose "main" lookup fails.
class FakeApp : public appshell::Application {
 public:
  explicit FakeApp(FakeWindow* main) : main_(main) {}
  appshell::Window* get_window(std::string_view label) override {
    looked_up.emplace_back(label);
    return label == "main" ? main_ : nullptr;
  }
  // The start-up hook shows, hides and ends nothing.
  void show() override { ADD_FAILURE() << "show"; }
  void hide() override { ADD_FAILURE() << "hide"; }
  bool shown() const override { return true; }
  void show_help() override { ADD_FAILURE() << "show_help"; }
  void quit() override { ADD_FAILURE() << "quit"; }
  std::vector<std::string> looked_up;

 private:
  FakeWindow* main_;
};

class AppKitHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs a death test's child by executing the test binary again rather
    // than only forking it, so SetUp runs in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    objc_sim::reset();
  }
  // Checked after each test of the fixture: a violation the simulator recorded fails a test whose
  // own expectations all held.
  void TearDown() override { EXPECT_TRUE(objc_sim::violations().empty()); }
};

TEST_F(AppKitHook, ExcludesWindowMainFromCaptureThenRemovesItsShadowAndReportsSuccess) {
  void* ns_window = objc_sim::make_window();
  FakeWindow window(ns_window);
  FakeApp app(&window);
  EXPECT_FALSE(glowhalo::on_setup(app).has_value());
  EXPECT_EQ(app.looked_up, (std::vector<std::string>{"main"}));
  auto state = objc_sim::window_state(ns_window);
  EXPECT_EQ(state.sharing_type, 0u);
  EXPECT_EQ(state.has_shadow, 0);
  // The counts show that each property was set exactly once, which the final state alone would
  // not.
  EXPECT_EQ(state.sharing_type_sets, 1);
  EXPECT_EQ(state.has_shadow_sets, 1);
  auto log = objc_sim::message_log();
  // Fatal on a mismatch, because the lines below index the log. They also fix the order: sharing
  // type first, shadow second.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("setSharingType:"), std::string::npos);
  EXPECT_NE(log[1].find("setHasShadow:"), std::string::npos);
}

TEST_F(AppKitHook, WithoutANativeWindowStartUpGoesOnAndNothingIsSent) {
  FakeWindow window(appshell::Error{"window 'main' is an X11 window"});
  FakeApp app(&window);
  EXPECT_FALSE(glowhalo::on_setup(app).has_value());
  // Shows that the hook did ask for the handle, so the empty message list below comes from the
  // error and not from a skipped lookup.
  EXPECT_EQ(window.handle_requests, 1);
  EXPECT_TRUE(objc_sim::messages().empty());
}

TEST_F(AppKitHook, WithoutWindowMainStartUpEndsWithStatus101) {
  FakeApp app(nullptr);
  // The exit happens in a child process. The anchors make this line the whole of its stderr
  // output.
  EXPECT_EXIT(glowhalo::on_setup(app), ::testing::ExitedWithCode(101), "^Failed to get main window\n$");
}

// The defaults stand when no reply comes: ok stays false and text empty. "handled" is the
// command's return value, apart from the reply.
struct Answer {
  bool handled = false;
  bool ok = false;
  std::string text;
};

Answer ask(std::string_view name, std::string_view args = "{}") {
  Answer a;
  // The reply writes to a local by reference, so it has to be called before handle_command
  // returns.
  a.handled = glowhalo::handle_command(appshell::CommandRequest{
      name, args, appshell::Reply([&](bool ok, std::string_view text) {
        a.ok = ok;
        a.text = std::string(text);
      })});
  return a;
}

TEST_F(AppKitHook, CursorCommandAnswersTheExactPointAsATwoNumberArray) {
  // The expected y is the screen height less the AppKit y, so 1000 gives 720 - 1000 = -280: points
  // off the screen are not clamped. The 2.0 does not scale the result, as 640.5 stays 640.5. 719.7
  // gives 0.2999999999999545, the double's own digits without rounding.
  objc_sim::set_screens({objc_sim::Screen{{0, 0, 1280, 720}, 2.0}});
  struct Case {
    double mx, my;  // AppKit: y upward from the bottom
    const char* text;
  } cases[] = {
      {640.5, 360, "[640.5,360.0]"},
      {0, 720, "[0.0,0.0]"},
      {0.1, 719.7, "[0.1,0.2999999999999545]"},
      {-1920, 1000, "[-1920.0,-280.0]"},
  };
  for (const auto& c : cases) {
    objc_sim::set_mouse_location(c.mx, c.my);
    Answer a = ask("get_cursor_position", R"({"ignored":[1,2,3]})");
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, c.text);
  }
}

TEST_F(AppKitHook, CursorCommandWithNoScreenAnswersAnErrorInsteadOfFailing) {
  objc_sim::set_screens({});
  Answer a = ask("get_cursor_position");
  // The command still counts as handled; the failure travels only in the reply.
  EXPECT_TRUE(a.handled);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("no screen"), std::string::npos) << a.text;
}

}  // namespace
