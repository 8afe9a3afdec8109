// The application: its start once the loop runs, the loop, the signals
// that end it politely, and its end with the status the page asked for.
#include <glib-unix.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "appshell/gtk_backend.h"
#include "appshell/gtk_workarounds.h"
#include "appshell/script_interface.h"

namespace appshell::platform {

[[noreturn]] void fail_setup(const std::string& message) {
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  std::exit(101);
}

App::App(const Context& context, Hooks hooks, std::unique_ptr<DisplaySystem> display)
    : context_(context),
      hooks_(std::move(hooks)),
      display_(std::move(display)),
      origin_(std::string(kScheme) + "://" + std::string(kHost)),
      asset_cache_(context_.assets.size()) {}

void App::start() {
  const AppConfig& config = *context_.config;
  web_context_ = create_web_context();
  if (!web_context_) fail_setup("WebKitGTK could not create a web context");
  const std::string token = make_token();
  WebKitUserContentManager* content = create_content_manager(token);

  window_ = std::make_unique<MainWindow>(*this, config);
  bridge_ = std::make_unique<Bridge>(config, origin_, token, hooks_.command_handler, hooks_.process_control,
                                     *window_);
  if (config.window.create_at_startup) {
    if (auto error = window_->create(web_context_, content)) fail_setup(error->message);
  }
  g_object_unref(content);

  if (hooks_.setup) {
    if (auto error = hooks_.setup(*this)) fail_setup(error->message);
  }

  remote_ = std::make_unique<RemoteControl>(
      config.identity.identifier, RemoteTarget{.show = [this] { set_visible(true); },
                                               .hide = [this] { set_visible(false); },
                                               .quit = [this] { request_exit(0); },
                                               .visible = [this] { return visible(); }});
}

void App::set_visible(bool visible) {
  if (!window_ || exiting_) return;
  window_->set_shown(visible);
  if (remote_) remote_->visible_changed();
}

void App::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // Let the reply to the page's call go out before the loop ends.
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

int App::finish() {
  bridge_.reset();
  if (window_) window_->destroy();
  window_.reset();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  remote_.reset();  // after the answer to a Quit has gone out
  return exit_code_;
}

Error run(const Context& context, Hooks hooks) {
  apply_process_workarounds(kExitPageCrashes);
  std::unique_ptr<DisplaySystem> display = choose_display_system();
  display->select_gdk_backend();
  // WM_CLASS ("glowhalo", "GlowHalo"), whatever the executable is called.
  std::string name(context.config->identity.product_name);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  g_set_prgname(name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{display->describe_open_failure()};
  display->watch_connection(kExitDisplayLost);
  gdk_set_program_class(std::string(context.config->identity.product_name).c_str());
  // The window is created once the loop runs, and the setup hook right
  // after it, before the loop can deliver any page call.
  static App* app = nullptr;
  app = new App(context, std::move(hooks), std::move(display));
  // A polite request to end (the launcher's Quit, a session ending, Ctrl+C)
  // ends like the quit button.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          app->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        app->start();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  gtk_main();
  int code = app->finish();
  delete app;
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace appshell::platform
