// The page: the web context and the folders of its data, the glowhalo://
// scheme that serves the embedded files, the script messages that carry
// the page's calls to the bridge, where the web view may go, and the web
// process that shows the page ending and starting again.
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "gtk/backend.h"
#include "gtk/process_workarounds.h"
#include "core/script_interface.h"

namespace appshell::platform {
namespace {

// The page's web process may end this many times within kCrashWindow and
// be started again; once more and the program gives up (exit status 103).
constexpr std::size_t kCrashLimit = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// Why nothing can be stored in the folder `dir` (creating it if need be),
// or nullopt when it can: a file is made there and removed again.
std::optional<std::string> unwritable_reason(const char* dir) {
  if (g_mkdir_with_parents(dir, 0700) != 0) return "cannot create " + std::string(dir) + ": " + std::strerror(errno);
  char* probe = g_build_filename(dir, ".glowhalo-write-XXXXXX", nullptr);
  const int fd = g_mkstemp(probe);
  const int error = errno;
  if (fd >= 0) {
    close(fd);
    g_unlink(probe);
  }
  g_free(probe);
  if (fd < 0) return "cannot write in " + std::string(dir) + ": " + std::strerror(error);
  return std::nullopt;
}

// Where the page keeps its data: in memory only in private mode, else in
// the user's data and cache folders under the application's identifier.
WebKitWebsiteDataManager* website_data_manager(const AppConfig& config) {
  if (config.web_view.private_mode) return webkit_website_data_manager_new_ephemeral();
  const std::string identifier(config.identity.identifier);
  char* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  // The page keeps its settings in the web view's local storage under the
  // data folder. Where that cannot be written WebKit keeps them in memory
  // only, and says nothing: the user hears it here, and the ring runs.
  if (auto why = unwritable_reason(data_dir))
    std::fprintf(stderr, "GlowHalo: settings will not be kept: %s\n", why->c_str());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  return data;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// ---- the web context ------------------------------------------------------------

WebKitWebContext* App::create_web_context() {
  WebKitWebsiteDataManager* data = website_data_manager(config());
  WebKitMemoryPressureSettings* pressure = page_memory_pressure_settings();
  WebKitWebContext* context =
      pressure ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr))
               : WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (!context) return nullptr;

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

// Serves the embedded files at the page's origin, each inflated once.
void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<App*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri && path && origin_of(uri) == app->origin_) asset = find_asset(app->context_.assets, path);
  if (!asset) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + std::string(uri ? uri : "(no address)"));
  auto& cached = app->asset_cache_[std::size_t(asset - app->context_.assets.data())];
  if (!cached) cached = inflate(*asset);
  if (!cached)
    return finish_with_error(request, G_IO_ERROR_INVALID_DATA, "the embedded copy of " + std::string(path) + " is damaged");
  GInputStream* stream = g_memory_input_stream_new_from_data(cached->data(), gssize(cached->size()), nullptr);
  std::string_view mime = asset->mime.substr(0, asset->mime.find(';'));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(cached->size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the script messages ----------------------------------------------------------

// The channel the page's calls come through, and the script interface
// installed before the page's own script, with this run's token.
WebKitUserContentManager* App::create_content_manager(const std::string& token) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);
  const std::string script = script_interface(token, config().window.label, display_->can_shape_input());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

gboolean App::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer self) {
  auto* app = static_cast<App*>(self);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply answer([reply, js](bool ok, std::string_view text) {
    if (ok) {
      JSCValue* result = jsc_value_new_from_json(js, std::string(text).c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      g_debug("page call refused: %.*s", int(text.size()), text.data());
      webkit_script_message_reply_return_error_message(reply, std::string(text).c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  if (!app->bridge_ || !app->window_) {
    answer.reject("the application is not running");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer.reject("message refused: a call must be sent as JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(app->window_->view());
  std::string origin = origin_of(uri ? uri : "");
  app->bridge_->handle(Sender{app->window_->label(), origin}, text ? text : "", std::move(answer));
  g_free(text);
  return TRUE;
}

// ---- the web view -------------------------------------------------------------

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
  auto* app = static_cast<App*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The web view never leaves the embedded page.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && origin_of(uri) == app->origin_) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The web view that shows the page, in the window: it stays on the page,
// opens no window of its own and, where the configuration says so, shows
// no context menu.
std::optional<Error> MainWindow::add_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  const WebViewConfig& vc = config_.web_view;
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", gboolean(vc.script), "enable-developer-extras", gboolean(vc.developer_tools),
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  if (!view_) return Error{"WebKitGTK could not create the web view of window '" + std::string(label()) + "'"};
  if (vc.transparent_background) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  webkit_web_view_set_zoom_level(view_, 1.0);
  gtk_container_add(GTK_CONTAINER(widget()), GTK_WIDGET(view_));

  if (!vc.context_menu) {
    // A ring light has no Back/Reload menu: the menu is swallowed.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  // A page never opens a window of its own: no popups, no browser.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(App::on_decide_policy), &app_);
  signals_.push_back(
      glib::connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this));
  return std::nullopt;
}

void MainWindow::load_page() {
  url_ = app_.origin() + "/" + std::string(config_.window.url);
  webkit_web_view_load_uri(view_, url_.c_str());
}

// ---- the web process ending -------------------------------------------------------

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->app_.exiting()) return;
  // No page answers for the window now: it takes no pointer input, and the
  // region the dead page declared is forgotten, so that nothing re-applies
  // it before the new page declares its own.
  w->input_region_ = {};
  w->whole_window_input_ = false;
  w->apply_input_region();
  w->settle(Error{"the page's web process ended before window '" + std::string(w->label()) +
                  "' reached its new size or position"});
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "it was ended on request"
                                                                         : "it crashed";
  const gint64 now = g_get_monotonic_time();
  while (!w->crashes_.empty() && now - w->crashes_.front() > kCrashWindowUs) w->crashes_.pop_front();
  w->crashes_.push_back(now);
  if (w->crashes_.size() >= kCrashLimit) {
    std::fprintf(stderr,
                 "GlowHalo: the page's web process ended %zu times within a minute (the last time %s); giving up\n",
                 w->crashes_.size(), why);
    w->app_.request_exit(kExitPageCrashes);
    return;
  }
  std::fprintf(stderr, "GlowHalo: the page's web process ended (%s); loading the page again\n", why);
  g_debug("web process: ended %zu of %zu times allowed within a minute; loading %s again", w->crashes_.size(),
          kCrashLimit - 1, w->url_.c_str());
  // A new web process shows the page again, through the same navigation
  // policy as the first load; the page finds its saved state in storage.
  webkit_web_view_load_uri(w->view_, w->url_.c_str());
}

}  // namespace appshell::platform
