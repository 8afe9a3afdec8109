// The page: the web context and the folders of its data, the glowhalo://
// scheme that serves the embedded files, the script messages that carry
// the page's calls to the bridge, where the web view may go, and the web
// process that shows the page ending and starting again.
#include "gtk/page.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/exit_status.h"
#include "core/say.h"
#include "core/script_interface.h"
#include "glib/holders.h"
#include "gtk/app.h"
#include "gtk/process_workarounds.h"
#include "gtk/window.h"

namespace appshell::platform {
namespace {

// The page's web process may end this many times within kCrashWindow and
// be started again; once more and the program gives up (exit status 103).
constexpr std::size_t kCrashLimit = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// What a check of the data folder wrote: room for a few saves of the
// page's storage, not only for a name (a full disk takes a new, empty file).
constexpr std::size_t kProbeBytes = 64 * 1024;

struct Unwritable {
  std::string why;
  bool full = false;  // no room left (the rest are refusals)
};

// Why nothing can be stored in the folder `dir` (creating it if need be),
// or nullopt when it can: a file is written there and removed again.
std::optional<Unwritable> unwritable_reason(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Unwritable{"cannot create " + dir + ": " + std::strerror(errno)};
  const glib::String probe(g_build_filename(dir.c_str(), ".glowhalo-write-XXXXXX", nullptr));
  const int fd = g_mkstemp(probe.get());
  int error = errno;
  if (fd >= 0) {
    static const std::string zeros(kProbeBytes, '\0');
    const ssize_t written = write(fd, zeros.data(), zeros.size());
    error = written < 0 ? errno : ENOSPC;  // a short write: no more room
    close(fd);
    g_unlink(probe.get());
    if (written == ssize_t(zeros.size())) error = 0;
  }
  if (error == 0) return std::nullopt;
  return Unwritable{"cannot write in " + dir + ": " + std::strerror(error), error == ENOSPC || error == EDQUOT};
}

// The folder of what WebKitGTK loads into the page's web process (the
// display systems' parts there, gtk/wayland/web_process.c): beside the
// executable in the build tree, else where an install puts it, relative to
// the executable; "" where there is none.
std::string web_extensions_folder() {
  const glib::String exe(g_file_read_link("/proc/self/exe", nullptr));
  if (!exe) return {};
  const glib::String bin(g_path_get_dirname(exe.get()));
  for (const char* relative : {"web-extensions", GLOWHALO_WEB_EXTENSIONS_FROM_BIN}) {
    const glib::String folder(g_build_filename(bin.get(), relative, nullptr));
    if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) return folder.get();
  }
  return {};
}

void say_cannot_save(const std::string& why) {
  say("settings cannot be saved: %s; GlowHalo keeps them and saves them once it can", why.c_str());
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  const glib::Error error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

// Where the page keeps its data: in memory only in private mode, else in
// the user's data and cache folders under the application's identifier.
WebKitWebsiteDataManager* Page::website_data_manager() {
  const AppConfig& config = *context_.config;
  if (config.web_view.private_mode) return webkit_website_data_manager_new_ephemeral();
  const std::string identifier(config.identity.identifier);
  const glib::String data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  const glib::String cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  data_dir_ = data_dir.get();
  // The page keeps its settings in the web view's local storage under the
  // data folder. Where that cannot be written WebKit keeps them in memory
  // only, and says nothing: the user hears it here, and the ring runs. On
  // a full disk the page saves them once there is room (src/main.js,
  // saveCheck).
  if (auto problem = unwritable_reason(data_dir_)) {
    if (problem->full) say_cannot_save(problem->why);
    else say("settings will not be kept: %s", problem->why.c_str());
    storage_failing_said_ = true;
  }
  return webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                         cache_dir.get(), nullptr);
}

// The page found a change of its settings undone by WebKit (not stored),
// or stored again after that: said once each way, with why, from a look at
// the data folder.
bool Page::handle_storage_command(CommandRequest& request) {
  const bool failing = request.name == "settings_not_saved";
  if (!failing && request.name != "settings_saved") return false;
  if (failing && !storage_failing_said_) {
    auto problem = unwritable_reason(data_dir_);
    say_cannot_save(problem ? problem->why : "WebKit could not store them in " + data_dir_);
    storage_failing_said_ = true;
  } else if (!failing && storage_failing_said_) {
    say("settings are saved again in %s", data_dir_.c_str());
    storage_failing_said_ = false;
  }
  request.reply.resolve("null");
  return true;
}

Page::Page(App& app, const Context& context)
    : app_(app),
      context_(context),
      origin_(std::string(kScheme) + "://" + std::string(kHost)),
      asset_cache_(context.assets.size()) {}

// ---- the web context ------------------------------------------------------------

Result<> Page::create_context() {
  const glib::Object<WebKitWebsiteDataManager> data(website_data_manager());
  const Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> pressure(
      page_memory_pressure_settings());
  web_context_.reset(
      pressure ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                 "memory-pressure-settings", pressure.get(), nullptr))
               : WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  if (!web_context_) return Error{"WebKitGTK could not create a web context"};

  if (const std::string folder = web_extensions_folder(); !folder.empty()) {
    g_debug("web process extensions from %s", folder.c_str());
    webkit_web_context_set_web_extensions_directory(web_context_.get(), folder.c_str());
  }
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return std::nullopt;
}

// Serves the embedded files at the page's origin, each inflated once.
void Page::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* page = static_cast<Page*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri && path && origin_of(uri) == page->origin_) asset = find_asset(page->context_.assets, path);
  if (!asset) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + std::string(uri ? uri : "(no address)"));
  auto& cached = page->asset_cache_[std::size_t(asset - page->context_.assets.data())];
  if (!cached) cached = inflate(*asset);
  if (!cached)
    return finish_with_error(request, G_IO_ERROR_INVALID_DATA, "the embedded copy of " + std::string(path) + " is damaged");
  const glib::Object<GInputStream> stream(
      g_memory_input_stream_new_from_data(cached->data(), gssize(cached->size()), nullptr));
  std::string_view mime = asset->mime.substr(0, asset->mime.find(';'));
  const glib::Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), gint64(cached->size())));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the script messages ----------------------------------------------------------

glib::Object<WebKitUserContentManager> Page::create_content_manager(const std::string& token,
                                                                   bool can_shape_input) {
  glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler.c_str(), nullptr);
  signals_.push_back(glib::connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                                   G_CALLBACK(on_message), this));
  const std::string script = script_interface(token, context_.config->window.label, can_shape_input);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  return content;
}

gboolean Page::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer self) {
  auto* page = static_cast<Page*>(self);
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
  Bridge* bridge = page->app_.bridge();
  if (!bridge || !page->window_) {
    answer.reject("the application is not running");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer.reject("message refused: a call must be sent as JSON text");
    return TRUE;
  }
  const glib::String text(jsc_value_to_string(value));
  const char* uri = webkit_web_view_get_uri(page->window_->view());
  std::string origin = origin_of(uri ? uri : "");
  bridge->handle(Sender{page->window_->label(), origin}, text ? text.get() : "", std::move(answer));
  return TRUE;
}

// ---- the web view -------------------------------------------------------------

gboolean Page::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  auto* page = static_cast<Page*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The web view never leaves the embedded page.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && origin_of(uri) == page->origin_) webkit_policy_decision_use(decision);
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
Result<WebKitWebView*> Page::create_view(MainWindow& window, WebKitUserContentManager* content) {
  const WebViewConfig& vc = context_.config->web_view;
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", gboolean(vc.script), "enable-developer-extras", gboolean(vc.developer_tools),
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                      "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  if (!view) return Error{"WebKitGTK could not create the web view of window '" + std::string(window.label()) + "'"};
  window_ = &window;
  if (vc.transparent_background) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  webkit_web_view_set_zoom_level(view, 1.0);
  gtk_container_add(GTK_CONTAINER(window.gtk_window()), GTK_WIDGET(view));

  if (!vc.context_menu) {
    // A ring light has no Back/Reload menu: the menu is swallowed.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  // A page never opens a window of its own: no popups, no browser.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  signals_.push_back(glib::connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
  signals_.push_back(glib::connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this));
  return view;
}

void Page::load(MainWindow& window) {
  url_ = origin_ + "/" + std::string(context_.config->window.url);
  webkit_web_view_load_uri(window.view(), url_.c_str());
}

// ---- the web process ending -------------------------------------------------------

void Page::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
  auto* page = static_cast<Page*>(self);
  if (page->app_.exiting()) return;
  if (page->window_) page->window_->on_page_gone();
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "it was ended on request"
                                                                         : "it crashed";
  const gint64 now = g_get_monotonic_time();
  std::deque<gint64>& crashes = page->crashes_;
  while (!crashes.empty() && now - crashes.front() > kCrashWindowUs) crashes.pop_front();
  crashes.push_back(now);
  if (crashes.size() >= kCrashLimit) {
    say("the page's web process ended %zu times within a minute (the last time %s); giving up", crashes.size(), why);
    page->app_.request_exit(exit_status::kPageCrashes);
    return;
  }
  say("the page's web process ended (%s); loading the page again", why);
  g_debug("web process: ended %zu of %zu times allowed within a minute; loading %s again", crashes.size(),
          kCrashLimit - 1, page->url_.c_str());
  // A new web process shows the page again, through the same navigation
  // policy as the first load; the page finds its saved state in storage.
  webkit_web_view_load_uri(view, page->url_.c_str());
}

}  // namespace appshell::platform
