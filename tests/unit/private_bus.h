// A D-Bus session bus of the test's own (a dbus-daemon started for each
// test and named in DBUS_SESSION_BUS_ADDRESS while it runs), and the main
// loop turned while the code under test serves on it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace testing_bus {

// Turns the default main context until `done` holds, `ms` at most.
template <typename Pred>
bool iterate_until(Pred done, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void iterate_for(int ms) {
  iterate_until([] { return false; }, ms);
}

// A new connection to the test's bus (the caller unrefs it).
inline GDBusConnection* connect_bus() {
  return g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// While it lives, the session has no bus: DBUS_SESSION_BUS_ADDRESS unset
// and XDG_RUNTIME_DIR an empty folder of its own; both come back after.
class NoSessionBus {
 public:
  NoSessionBus() {
    old_address_ = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    old_runtime_ = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
    if (!mkdtemp(dir_)) ADD_FAILURE() << "cannot make a runtime folder";
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_setenv("XDG_RUNTIME_DIR", dir_, TRUE);
  }
  ~NoSessionBus() {
    rmdir(dir_);
    if (!old_address_.empty()) g_setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), TRUE);
    if (old_runtime_.empty()) g_unsetenv("XDG_RUNTIME_DIR");
    else g_setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), TRUE);
  }
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;

 private:
  char dir_[32] = "/tmp/glowhalo-nobus-XXXXXX";
  std::string old_address_, old_runtime_;
};

class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      dup2(out[1], 1);
      if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);  // its complaints about limits
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start (is it installed?)";
    old_address_ = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  }

  void TearDown() override {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (old_address_.empty()) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else g_setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), TRUE);
  }

 private:
  pid_t daemon_ = -1;
  std::string old_address_;
};

}  // namespace testing_bus
