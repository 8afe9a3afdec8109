#include "gtk/app.h"

#include <glib-unix.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/exit_status.h"
#include "core/say.h"
#include "core/script_interface.h"
#include "gtk/process_workarounds.h"

namespace appshell::platform {
namespace {

// How long a window hidden before the page has placed it waits,
// see-through, for the page to place it before it is hidden all the same.
constexpr guint kHidingUntilPlacedLimitMs = 20000;

}  // namespace

[[noreturn]] void fail_setup(const std::string& message) {
  say_fixed("Failed to setup app: %s", message.c_str());
  end_process(exit_status::kStartFailed);
}

App::App(const Context& context, Hooks hooks, std::unique_ptr<DisplaySystem> display)
    : context_(context), hooks_(std::move(hooks)), display_(std::move(display)), page_(*this, context_) {}

App::PendingEvents::~PendingEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void App::start() {
  const AppConfig& config = *context_.config;
  if (auto error = page_.create_context()) fail_setup(error->message);
  const std::string token = make_token();
  const glib::Object<WebKitUserContentManager> content =
      page_.create_content_manager(token, display_->can_shape_input());

  window_ = std::make_unique<MainWindow>(*this, config);
  CommandHandler commands = [this, handler = hooks_.command_handler](CommandRequest&& request) {
    return page_.handle_storage_command(request) || (handler && handler(std::move(request)));
  };
  bridge_ = std::make_unique<Bridge>(config, page_.origin(), token, std::move(commands), hooks_.process_control,
                                     *window_);
  if (config.window.create_at_startup) {
    if (auto error = window_->create(page_, content.get())) fail_setup(error->message);
  }

  if (hooks_.setup) {
    if (auto error = hooks_.setup(*this)) fail_setup(error->message);
  }
  // Shown only now: the setup hook keeps the window out of screen capture
  // before its first frame.
  if (window_ && config.window.create_at_startup) window_->show();
  if (hooks_.companion) companion_ = hooks_.companion(*this, context_);
}

// ---- showing and hiding -----------------------------------------------------------

void App::show() {
  if (!window_ || exiting_) return;
  if (hiding_until_placed_) end_hiding_until_placed(false);
  else window_->set_shown(true);
}

void App::hide() {
  if (!window_ || exiting_) return;
  if (!placed_ && window_->view()) hide_until_placed();
  else window_->set_shown(false);
}

bool App::shown() const { return !exiting_ && window_ && window_->shown() && !hiding_until_placed_; }

void App::hide_until_placed() {
  if (hiding_until_placed_) return;
  hiding_until_placed_ = true;
  gtk_widget_set_opacity(GTK_WIDGET(window_->view()), 0.0);
  hiding_until_placed_limit_.timeout(kHidingUntilPlacedLimitMs, [this] { end_hiding_until_placed(true); });
}

void App::on_placed() {
  placed_ = true;
  if (hiding_until_placed_) end_hiding_until_placed(true);
}

void App::end_hiding_until_placed(bool hide) {
  if (!hiding_until_placed_) return;
  hiding_until_placed_ = false;
  hiding_until_placed_limit_.reset();
  g_debug("started hidden: %s", hide ? "the page has placed the window; hidden" : "shown after all");
  if (hide) window_->set_shown(false);
  if (window_->view()) gtk_widget_set_opacity(GTK_WIDGET(window_->view()), 1.0);
}

void App::show_help() {
  if (!window_ || !window_->view()) return;
  // The page shows its help card (src/main.js, setupHelpEvent).
  webkit_web_view_evaluate_javascript(window_->view(), "window.dispatchEvent(new Event('glowhalo-help'))", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- the end ----------------------------------------------------------------------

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

Error run(const Context& context, Hooks hooks) {
  apply_process_workarounds(exit_status::kPageCrashes);
  std::unique_ptr<DisplaySystem> display = choose_display_system();
  display->select_gdk_backend();
  // WM_CLASS ("glowhalo", "GlowHalo"), whatever the executable is called.
  std::string name(context.config->identity.product_name);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  g_set_prgname(name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{display->describe_open_failure()};
  display->watch_connection(exit_status::kDisplayLost);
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
          app->request_exit(exit_status::kDone);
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
  const int code = app->exit_code();
  delete app;
  end_process(code);
}

}  // namespace appshell::platform
