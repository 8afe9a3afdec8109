#include "app/lib.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "app/config.h"
#include "core/exit_status.h"
#include "core/json.h"
#include "core/say.h"
#include "desktop/presence.h"
#include "gtk/x11/pointer.h"
#if GLOWHALO_APPKIT
#include "app/macos.h"
#endif

// The page's files, generated from src/ at build time, and the window's
// icons, from shell/icons/.
std::span<const appshell::EmbeddedAsset> glowhalo_page_assets();
std::span<const appshell::EmbeddedAsset> glowhalo_icon_assets();

namespace glowhalo {
namespace {

constexpr std::string_view kCursorCommand = "get_cursor_position";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* message) {
  appshell::say_fixed("%s", message);
  appshell::end_process(appshell::exit_status::kStartFailed);
}

// Says why the application cannot start, and ends the process (101).
[[noreturn]] void cannot_start(const std::string& why) {
  appshell::say("cannot start: %s", why.c_str());
  appshell::end_process(appshell::exit_status::kStartFailed);
}

struct ContextJob {
  bool when_camera = false;
  appshell::Context context;
  bool ok = false;
  std::string error;  // why not, when not ok
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_context(job->when_camera);
    job->ok = true;
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "putting the application together failed";
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack; the
// calling thread waits for it and takes the result.
appshell::Context build_context_on_own_thread(bool when_camera) {
  ContextJob job;
  job.when_camera = when_camera;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    appshell::say_fixed("unable to create thread with 8MiB stack: %s", std::strerror(rc));
    appshell::end_process(appshell::exit_status::kStartFailed);
  }
#if defined(__APPLE__)
  (void)thread;
#else
  pthread_setname_np(thread, "build-context");
#endif
  pthread_join(thread, nullptr);
  if (!job.ok) {
    appshell::say("%s", job.error.c_str());
    cannot_start("the application context failed during its creation");
  }
  return job.context;
}

}  // namespace

appshell::Context build_context(bool when_camera) {
  appshell::Context context{&app_config(), glowhalo_page_assets(), glowhalo_icon_assets(), when_camera};
  if (context.assets.size() != 3) throw std::runtime_error("the page's three files were not embedded");
  return context;
}

bool handle_command(appshell::CommandRequest&& request) {
  // Exact bytes, exact case, no trimming.
  if (request.name != kCursorCommand) return false;
  // Whatever arguments came with the request are not read.
#if GLOWHALO_APPKIT
  auto reading = macos::get_global_mouse_position();
#else
  auto reading = read_pointer();
#endif
  if (!reading.point) {
    request.reply.reject(reading.error);
    return true;
  }
  char text[72];
  char number[32];
  std::size_t len = 0;
  text[len++] = '[';
  std::size_t n = appshell::json::format_number(number, reading.point->x);
  std::memcpy(text + len, number, n);
  len += n;
  text[len++] = ',';
  n = appshell::json::format_number(number, reading.point->y);
  std::memcpy(text + len, number, n);
  len += n;
  text[len++] = ']';
  request.reply.resolve(std::string_view(text, len));
  return true;
}

void setup_capture_exclusion(appshell::Application& app) {
  appshell::Window* window = app.get_window("main");
  if (!window) fatal("Failed to get main window");
  auto handle = window->ns_window();
  // No AppKit window: the display system keeps the window out of capture
  // where the desktop offers a way (KWin 6.6 and later), and says whether
  // it could; start-up goes on either way.
  if (!std::holds_alternative<void*>(handle)) {
    window->keep_out_of_capture();
    return;
  }
#if GLOWHALO_APPKIT
  void* ns_window = std::get<void*>(handle);
  macos::exclude_from_capture(ns_window);
  macos::disable_window_shadow(ns_window);
#endif
}

appshell::Result<> on_setup(appshell::Application& app) {
  setup_capture_exclusion(app);
  return std::nullopt;
}

void run(bool when_camera) {
  auto builder = appshell::Builder::defaults();
  builder.service(appshell::ProcessControl{});
  builder.command_handler(handle_command);
  builder.setup(on_setup);
  // The desktop's ways to show, hide and end the ring, beside the window.
  builder.companion([](appshell::Application& app, const appshell::Context& context) {
    return std::make_unique<appshell::Presence>(app, context);
  });
  appshell::Context context = build_context_on_own_thread(when_camera);
  cannot_start("an error occurred while running the application: " + std::move(builder).run(context).message);
}

}  // namespace glowhalo
