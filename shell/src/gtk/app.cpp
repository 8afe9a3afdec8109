// The application: its start once the loop runs, the loop, the signals
// that end it politely, and its end with the status the page asked for.
#include <glib-unix.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/autostart.h"
#include "gtk/backend.h"
#include "gtk/process_workarounds.h"
#include "core/script_interface.h"

namespace appshell::platform {
namespace {

// How long a window started hidden waits, see-through, for the page to
// place it before it is hidden all the same.
constexpr guint kHidingAtStartLimitMs = 20000;

// The window as the page's calls reach it; says when the page has placed
// it (its start's setPosition or setMonitor answered, taken or not).
class PageWindowOps final : public WindowOps {
 public:
  PageWindowOps(MainWindow& window, std::function<void()> placed) : window_(window), placed_(std::move(placed)) {}
  void set_size(double width, double height, Done done) override { window_.set_size(width, height, std::move(done)); }
  void set_position(double x, double y, Done done) override {
    window_.set_position(x, y, [this, done = std::move(done)](std::optional<Error> error) {
      if (placed_) std::exchange(placed_, nullptr)();
      done(std::move(error));
    });
  }
  void set_ignore_pointer_events(bool ignore, Done done) override {
    window_.set_ignore_pointer_events(ignore, std::move(done));
  }
  void set_input_region(InputRegion region, Done done) override {
    window_.set_input_region(std::move(region), std::move(done));
  }
  bool can_shape_input() const override { return window_.can_shape_input(); }
  void exit_process(int code) override { window_.exit_process(code); }
  std::string monitors() const override { return window_.monitors(); }
  void set_monitor(const std::string& name, Done done) override {
    window_.set_monitor(name, [this, done = std::move(done)](std::optional<Error> error) {
      if (placed_) std::exchange(placed_, nullptr)();
      done(std::move(error));
    });
  }

 private:
  MainWindow& window_;
  std::function<void()> placed_;
};

}  // namespace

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

  start_choices();
  window_ = std::make_unique<MainWindow>(*this, config);
  page_ops_ = std::make_unique<PageWindowOps>(*window_, [this] {
    if (hiding_at_start_) end_hiding_at_start(true);
  });
  bridge_ = std::make_unique<Bridge>(config, origin_, token, hooks_.command_handler, hooks_.process_control,
                                     *page_ops_);
  if (config.window.create_at_startup) {
    if (auto error = window_->create(web_context_, content)) fail_setup(error->message);
    // Lighting only while a camera is on, and none is: nothing shows, but
    // the page needs its window shown to place it.
    if (cameras_ && !cameras_->in_use() && window_->view()) {
      hiding_at_start_ = true;
      gtk_widget_set_opacity(GTK_WIDGET(window_->view()), 0.0);
      hiding_at_start_limit_.timeout(kHidingAtStartLimitMs, [this] { end_hiding_at_start(true); });
    }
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
  remote_->visible_changed();  // hidden from the start

  tray_ = std::make_unique<Tray>(
      config.identity.identifier, config.identity.product_name, tray_icon(),
      TrayTarget{.state = [this] { return tray_state(); },
                 .show = [this] { set_visible(true); },
                 .hide = [this] { set_visible(false); },
                 .help = [this] { show_help(); },
                 .quit = [this] { request_exit(0); },
                 .set_camera_mode = [this](bool on) { set_camera_mode(on); },
                 .set_autostart = [this](bool on) { set_autostart(on); }});
  watch_autostart_entry();
}

// The one way the window is shown or hidden: whoever asks, those who
// follow it hear of it.
void App::set_visible(bool visible) {
  if (!window_ || exiting_) return;
  if (hiding_at_start_) {
    if (visible) end_hiding_at_start(false);  // else it is hidden once placed
  } else {
    window_->set_shown(visible);
  }
  if (remote_) remote_->visible_changed();
  if (tray_) tray_->changed();
}

void App::end_hiding_at_start(bool hide) {
  if (!hiding_at_start_) return;
  hiding_at_start_ = false;
  hiding_at_start_limit_.reset();
  g_debug("started hidden: %s", hide ? "the page has placed the window; hidden" : "shown after all");
  if (hide) window_->set_shown(false);
  if (window_->view()) gtk_widget_set_opacity(GTK_WIDGET(window_->view()), 1.0);
}

// ---- the tray, the camera mode and the login start ------------------------------

void App::start_choices() {
  choices_ = std::make_unique<ChoiceStore>(choices_path());
  if (camera_mode_requested_at_start()) choices_->set_camera_mode(true);
  if (choices_->choices().camera_mode) watch_cameras();
}

bool App::watch_cameras() {
  std::string error;
  const std::string folder = CameraWatch::default_folder();
  cameras_ = CameraWatch::start(folder, [this](bool in_use) { set_visible(in_use); }, error);
  if (!cameras_)
    std::fprintf(stderr, "GlowHalo: cannot watch the cameras (%s): the ring will not follow them\n", error.c_str());
  return bool(cameras_);
}

void App::set_camera_mode(bool on) {
  if (on == bool(cameras_)) return;
  if (on) {
    if (!watch_cameras()) return;  // stays off; the tray shows it off again
    choices_->set_camera_mode(true);
    set_visible(cameras_->in_use());
  } else {
    cameras_.reset();
    choices_->set_camera_mode(false);
    set_visible(true);  // as without the camera mode
  }
  // The login start follows the choice.
  if (autostart_enabled(context_.config->identity.identifier)) write_autostart_entry();
  if (tray_) tray_->changed();
}

void App::set_autostart(bool on) {
  const std::string_view identifier = context_.config->identity.identifier;
  if (on) {
    write_autostart_entry();
    watch_autostart_entry();
  } else if (const std::string why = remove_autostart(identifier); !why.empty()) {
    std::fprintf(stderr, "GlowHalo: %s: GlowHalo still starts at login\n", why.c_str());
  }
  if (tray_) tray_->changed();
}

void App::write_autostart_entry() {
  const Identity& identity = context_.config->identity;
  const std::string why = write_autostart(AutostartEntry{.identifier = identity.identifier,
                                                         .name = identity.product_name,
                                                         .description = identity.description,
                                                         .program = running_program(),
                                                         .when_camera = choices_->choices().camera_mode});
  if (!why.empty())
    std::fprintf(stderr, "GlowHalo: cannot write %s (%s): GlowHalo does not start at login\n",
                 autostart_path(identity.identifier).c_str(), why.c_str());
}

// The login entry changed by another program (glowhalo --autostart): the
// tray's check follows. Watched only where its folder is (GLib would look
// for a missing one every few seconds).
void App::watch_autostart_entry() {
  if (autostart_monitor_) return;
  const std::string path = autostart_path(context_.config->identity.identifier);
  gchar* folder = g_path_get_dirname(path.c_str());
  const bool there = g_file_test(folder, G_FILE_TEST_IS_DIR);
  g_free(folder);
  if (!there) return;
  GFile* file = g_file_new_for_path(path.c_str());
  autostart_monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!autostart_monitor_) return;
  g_signal_connect(autostart_monitor_, "changed",
                   G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
                     auto* app = static_cast<App*>(self);
                     if (app->tray_) app->tray_->changed();
                   }),
                   this);
}

void App::show_help() {
  set_visible(true);
  if (!window_ || !window_->view()) return;
  // The page shows its help card (src/main.js, setupHelpEvent).
  webkit_web_view_evaluate_javascript(window_->view(), "window.dispatchEvent(new Event('glowhalo-help'))", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

TrayState App::tray_state() const {
  return TrayState{.visible = visible(),
                   .camera_mode = bool(cameras_),
                   .autostart = autostart_enabled(context_.config->identity.identifier)};
}

// The application's icon by its name where the icon theme has it (an
// installed GlowHalo), and the 32 px picture for the hosts that do not
// find it (a run from the build tree).
TrayIcon App::tray_icon() const {
  TrayIcon icon;
  // Looked for where the package and a source install put it, without
  // loading an icon theme for it.
  const std::string name(context_.config->identity.identifier);
  std::vector<std::string> folders{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
  for (const std::string& folder : folders)
    for (const char* size : {"32x32", "48x48", "64x64", "128x128", "256x256"})
      if (icon.name.empty() &&
          g_file_test((folder + "/icons/hicolor/" + size + "/apps/" + name + ".png").c_str(), G_FILE_TEST_EXISTS))
        icon.name = name;
  const EmbeddedAsset* asset = find_asset(context_.icons, "/icons/32x32.png");
  std::optional<std::string> png = asset ? inflate(*asset) : std::nullopt;
  if (!png) return icon;
  GInputStream* stream = g_memory_input_stream_new_from_data(png->data(), gssize(png->size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!pixbuf) return icon;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3) {
    icon.width = width;
    icon.height = height;
    icon.argb.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        icon.argb += char(alpha ? p[3] : 0xff);
        icon.argb.append({char(p[0]), char(p[1]), char(p[2])});
      }
  }
  g_object_unref(pixbuf);
  return icon;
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
  page_ops_.reset();
  if (window_) window_->destroy();
  window_.reset();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  remote_.reset();  // after the answer to a Quit has gone out
  tray_.reset();
  cameras_.reset();
  if (autostart_monitor_) g_object_unref(autostart_monitor_);
  autostart_monitor_ = nullptr;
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
