// The camera watcher against stand-in device nodes: plain files named
// video* in a folder of the test's own, held open by child processes.
#include "desktop/camera_watch.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The watcher, or null and why not.
std::unique_ptr<appshell::CameraWatch> start(const std::string& folder, appshell::CameraWatch::Changed changed,
                                             std::string& error, appshell::CameraTiming timing = {}) {
  // start() returns either a watcher or an Error. This helper splits the two, so a test can check
  // the pointer and print the text; error is left untouched on success.
  auto started = appshell::CameraWatch::start(folder, std::move(changed), timing);
  if (const appshell::Error* failed = appshell::error_of(started)) {
    error = failed->message;
    return nullptr;
  }
  // The pointer sits inside the result and a unique_ptr cannot be copied, so it has to be moved
  // out explicitly.
  return std::move(std::get<std::unique_ptr<appshell::CameraWatch>>(started));
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Members are public because the cases of one test act through a Cameras reference, and a derived
// test class could not reach protected members that way.
class Cameras : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, not a pointer to a literal: g_mkdtemp replaces the X characters in place
    // with the name it chose.
    char pattern[] = "/tmp/glowhalo-cameras-XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern), nullptr);
    folder_ = pattern;
    for (const char* name : {"video0", "media0"}) create(name);
  }
  void TearDown() override {
    for (pid_t child : children_) release(child);
    g_spawn_command_line_sync(("rm -rf " + folder_).c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  void create(const std::string& name) {
    ASSERT_TRUE(g_file_set_contents((folder_ + "/" + name).c_str(), "", 0, nullptr));
  }

  // A child process that opens the node and holds it until released, or
  // for `for_ms` (then it ends, closing it). Returns once it has it open.
  pid_t hold(const std::string& name, int for_ms = -1) {
    const std::string path = folder_ + "/" + name;
    // Carries one byte from the child, 'y' or 'n', written after its open(). Without this wait a
    // test could go on before the node is in use.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      if (for_ms >= 0) usleep(useconds_t(for_ms) * 1000);
      else pause();
      // Leaves without running the exit handlers or flushing the buffers copied from the test
      // process.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes
    // read() return 0 and the check fail, instead of blocking for good.
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y') << "the child could not open " << path;
    close(ready[0]);
    // Kept even for a child that ends by itself: until release() waits for it, its process number
    // cannot be given to another process.
    children_.push_back(child);
    return child;
  }

  // Waits for the child to be gone, so its descriptor is closed by the time this returns. Killing
  // a child that has already ended does no harm, as it has not been waited for yet.
  void release(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::erase(children_, child);
  }

  // The callback stores into this fixture, so the watcher must not outlive it; tests hold it in a
  // local variable. changes_ records reports only, not the state found at the start.
  std::unique_ptr<appshell::CameraWatch> watch() {
    std::string error;
    auto watcher = start(folder_, [this](bool in_use) { changes_.push_back(in_use); }, error);
    EXPECT_TRUE(watcher) << error;
    return watcher;
  }

  // Runs the main loop for `ms`, or until `done` holds.
  template <typename Pred>
  static bool iterate(int ms, Pred done) {
    // The loop is polled without blocking and sleeps 2 ms between turns, so the deadline is
    // noticed even when no event arrives. It returns true as soon as done() holds and false when
    // time runs out.
    const auto until = Clock::now() + milliseconds(ms);
    while (!done()) {
      if (Clock::now() > until) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }
  // Never satisfied, so it runs for the whole time: used to show that nothing happens meanwhile.
  static void iterate(int ms) {
    iterate(ms, [] { return false; });
  }

  std::string folder_;
  std::vector<pid_t> children_;
  std::vector<bool> changes_;
};

TEST_F(Cameras, ACameraOpenedCountsOnceItHasBeenInUseForAMoment) {
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  EXPECT_FALSE(watcher->in_use());
  const pid_t holder = hold("video0");
  // Not at once: a program listing the cameras opens and closes them.
  iterate(400);
  EXPECT_TRUE(changes_.empty());
  // Ten seconds is only an upper bound for a slow machine; the wait ends with the first report.
  EXPECT_TRUE(iterate(10000, [&] { return !changes_.empty(); }));
  EXPECT_EQ(changes_, std::vector<bool>{true});
  EXPECT_TRUE(watcher->in_use());

  // Closed: not at once either (a call application may open it again).
  release(holder);
  iterate(2000);
  EXPECT_EQ(changes_, std::vector<bool>{true});
  EXPECT_TRUE(iterate(15000, [&] { return changes_.size() == 2; }));
  EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(watcher->in_use());
}

TEST_F(Cameras, WhatIsNotACameraInUseNeverCounts) {
  struct Case {
    const char* name;
    std::function<void(Cameras&)> act;
  };
  // Descriptor opened by the last case in this very process; -1 means none, so the clean-up below
  // closes it only when there is one.
  int own = -1;
  const Case cases[] = {
      {"opened and closed within 0.3 s", [](Cameras& t) { t.hold("video0", 300); }},
      {"opened and closed five times over", [](Cameras& t) {
         // Five openings of 20 ms with 60 ms of main loop between them: short uses must not add up
         // to one long use.
         for (int i = 0; i < 5; ++i) t.hold("video0", 20), iterate(60);
       }},
      {"a file of the folder not named video*", [](Cameras& t) { t.hold("media0"); }},
      {"held by this process itself", [&own](Cameras& t) { own = open((t.folder_ + "/video0").c_str(), O_RDONLY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes_.clear();
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    // Acts after the watcher has started, since a camera already open at the start would count at
    // once.
    c.act(*this);
    iterate(2500);
    EXPECT_TRUE(changes_.empty());
    EXPECT_FALSE(watcher->in_use());
    // Goes over a copy, because release() removes the child from children_ while the loop runs.
    for (pid_t child : std::vector<pid_t>(children_)) release(child);
    if (own >= 0) close(own), own = -1;
  }
}

TEST_F(Cameras, ACameraAlreadyInUseAtStartCountsAtOnce) {
  // hold() returns only once the child has the node open, so the watcher's first look is bound to
  // find it.
  hold("video0");
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(watcher->in_use());
  iterate(300);
  EXPECT_TRUE(changes_.empty()) << "nothing changed: nothing to say";
}

TEST_F(Cameras, ACameraPluggedInWhileRunningIsWatchedToo) {
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  create("video1");
  // The main loop has to run here for the watcher to learn of the new file before the child opens
  // it.
  iterate(300);  // the watcher has seen it come
  hold("video1");
  EXPECT_TRUE(iterate(10000, [&] { return !changes_.empty(); }));
  EXPECT_EQ(changes_, std::vector<bool>{true});
}

TEST_F(Cameras, ACameraUnpluggedWhileInUseNoLongerCounts) {
  hold("video0");
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->in_use());
  // Removes only the name: the child still has the file open, so the report must come from the
  // node's disappearance and not from a close.
  ASSERT_EQ(unlink((folder_ + "/video0").c_str()), 0);
  EXPECT_TRUE(iterate(15000, [&] { return !changes_.empty(); }));
  EXPECT_EQ(changes_, std::vector<bool>{false});
}

TEST_F(Cameras, AFolderThatCannotBeWatchedSaysWhy) {
  // One path does not exist and the other is a file, not a folder. The error must contain the last
  // part of the path, such as "/missing".
  for (const std::string& folder : {folder_ + "/missing", folder_ + "/video0"}) {
    SCOPED_TRACE(folder);
    std::string error;
    auto watcher = start(folder, [](bool) {}, error);
    EXPECT_FALSE(watcher);
    EXPECT_NE(error.find(folder.substr(folder.rfind('/'))), std::string::npos) << error;
  }
}

TEST(CameraFolder, IsDevUnlessATestNamesAnother) {
  const char* old = g_getenv("GLOWHALO_CAMERA_DIR");
  // Copied before the variable is changed, as the pointer from g_getenv may not survive that. The
  // environment is shared by the whole process, so the old value is put back at the end; an empty
  // one is restored as unset.
  const std::string saved = old ? old : "";
  g_unsetenv("GLOWHALO_CAMERA_DIR");
  EXPECT_EQ(appshell::CameraWatch::default_folder(), "/dev");
  g_setenv("GLOWHALO_CAMERA_DIR", "/tmp/stand-ins", TRUE);
  EXPECT_EQ(appshell::CameraWatch::default_folder(), "/tmp/stand-ins");
  if (saved.empty()) g_unsetenv("GLOWHALO_CAMERA_DIR");
  else g_setenv("GLOWHALO_CAMERA_DIR", saved.c_str(), TRUE);
}

}  // namespace
