// The page: the web context and the folders of its data, the glowhalo://
// scheme that serves the embedded files, the script messages that carry
// the page's calls to the bridge, the web view and where it may go, and
// the web process that shows the page ending and starting again.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/shell.h"
#include "glib/holders.h"

namespace appshell::platform {

class App;
class MainWindow;

// The page's origin: the embedded files under glowhalo://app/.
inline constexpr std::string_view kScheme = "glowhalo";
inline constexpr std::string_view kHost = "app";

class Page {
 public:
  Page(App& app, const Context& context);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The web context with its data folders and the glowhalo:// scheme; why
  // not, when WebKitGTK cannot make one.
  Result<> create_context();
  // The channel the page's calls come through, and the script interface
  // installed before the page's own script, with this run's `token`.
  glib::Object<WebKitUserContentManager> create_content_manager(const std::string& token,
                                                               bool can_shape_input);
  // The web view that shows the page in `window`, with `content`.
  Result<WebKitWebView*> create_view(MainWindow& window, WebKitUserContentManager* content);
  // Loads the page into `window`'s view.
  void load(MainWindow& window);

  const std::string& origin() const { return origin_; }

  // The page's word on saving its settings (settings_not_saved,
  // settings_saved): said to the user; false for any other command.
  bool handle_storage_command(CommandRequest& request);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  App& app_;
  const Context& context_;
  const std::string origin_;
  std::vector<std::optional<std::string>> asset_cache_;  // each file inflated once
  WebKitWebsiteDataManager* website_data_manager();

  glib::Object<WebKitWebContext> web_context_;
  std::string data_dir_;               // where the page's storage lives
  bool storage_failing_said_ = false;  // the user heard that settings cannot be saved
  MainWindow* window_ = nullptr;  // the window the view is in
  std::string url_;               // the page, loaded again after a crash
  std::deque<gint64> crashes_;    // when the web process ended, the last minute
  std::vector<glib::Signal> signals_;
};

}  // namespace appshell::platform
