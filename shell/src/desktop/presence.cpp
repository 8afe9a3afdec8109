/*
 * Joins the window's visibility, the camera watch, the remote control, the tray icon and the login
 * entry. Requests from the remote control, the tray and the cameras come together in
 * set_visible(), which changes the window first and then tells the remote control and the tray, so
 * that they read the new state. The camera mode counts as on while `cameras_` holds a watch;
 * `choices_` holds the value stored for the next run. The tray keeps no state given from here but
 * asks for it through tray_state().
 */
#include "desktop/presence.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/say.h"
#include "desktop/autostart.h"

namespace appshell {

Presence::Presence(Application& app, const Context& context)
    : app_(app), identity_(context.config->identity), choices_(choices_path()) {
  // Goes through the store, so starting with this option also writes the choice to the settings
  // file for later runs.
  if (context.when_camera) choices_.set_camera_mode(true);
  // Lighting only while a camera is on, and none is: nothing shows.
  if (choices_.choices().camera_mode && watch_cameras() && !cameras_->in_use()) app_.hide();

  // Made after the first hide, so the visibility it asks for is already the right one. The lambdas
  // keep `this`, so they rely on the Presence staying at its address.
  remote_ = std::make_unique<RemoteControl>(
      identity_.identifier, RemoteTarget{.show = [this] { set_visible(true); },
                                         .hide = [this] { set_visible(false); },
                                         .quit = [this] { app_.quit(); },
                                         .visible = [this] { return app_.shown(); }});
  remote_->visible_changed();  // hidden from the start

  // The two setters go through this class and not straight to the store or the file, so a choice
  // made in the tray also updates the watch and the login entry.
  tray_ = std::make_unique<Tray>(identity_.identifier, identity_.product_name,
                                 tray_icon(identity_.identifier, context.icons),
                                 TrayTarget{.state = [this] { return tray_state(); },
                                            .show = [this] { set_visible(true); },
                                            .hide = [this] { set_visible(false); },
                                            .help = [this] { show_help(); },
                                            .quit = [this] { app_.quit(); },
                                            .set_camera_mode = [this](bool on) { set_camera_mode(on); },
                                            .set_autostart = [this](bool on) { set_autostart(on); }});
  watch_autostart_entry();
}

Presence::~Presence() = default;

// The one way the ring is shown or hidden: whoever asks, those who follow
// it hear of it.
void Presence::set_visible(bool visible) {
  if (visible) app_.show();
  else app_.hide();
  // set_visible() allows for either of the two not being there, as the constructor makes them one
  // after the other.
  if (remote_) remote_->visible_changed();
  if (tray_) tray_->changed();
}

void Presence::show_help() {
  // The window is shown first, so that the help does not open in a hidden one.
  set_visible(true);
  app_.show_help();
}

bool Presence::watch_cameras() {
  // Only later changes reach this callback. The state found at the start is not reported through
  // it, so callers ask in_use() themselves.
  auto started = CameraWatch::start(CameraWatch::default_folder(), [this](bool in_use) { set_visible(in_use); });
  if (const Error* error = error_of(started)) {
    say("cannot watch the cameras (%s): the ring will not follow them", error->message.c_str());
    return false;
  }
  // Assigned only on success: on failure `cameras_` stays as it was, which is what tells
  // tray_state() that the mode is off.
  cameras_ = std::move(std::get<std::unique_ptr<CameraWatch>>(started));
  return true;
}

void Presence::set_camera_mode(bool on) {
  // Asking for the mode that is already in effect does nothing, so a running watch is not
  // replaced.
  if (on == bool(cameras_)) return;
  if (on) {
    if (!watch_cameras()) return;  // stays off; the tray shows it off again
    // Stored only once the watch runs, and before the login entry is written again below, because
    // that entry takes its --when-camera from the stored choice.
    choices_.set_camera_mode(true);
    set_visible(cameras_->in_use());
  } else {
    // The watch ends before the window is shown, so no late camera event can hide it again.
    cameras_.reset();
    choices_.set_camera_mode(false);
    set_visible(true);  // as without the camera mode
  }
  // The login start follows the choice.
  if (autostart_enabled(identity_.identifier)) write_autostart_entry();
  if (tray_) tray_->changed();
}

void Presence::set_autostart(bool on) {
  if (on) {
    write_autostart_entry();
    // Writing the entry may just have created the folder that was missing when the constructor
    // tried to watch it. If a monitor exists already, this returns at once.
    watch_autostart_entry();
  } else if (const Result<> removed = remove_autostart(identity_.identifier)) {
    say("%s: GlowHalo still starts at login", removed->message.c_str());
  }
  // Told after a failure as well, so that the tray's check goes back to what is really on disk.
  if (tray_) tray_->changed();
}

// Writes the entry whole from the present state, for a first start at login as well as after a
// change of the camera mode.
void Presence::write_autostart_entry() {
  const Result<> written = write_autostart(AutostartEntry{.identifier = identity_.identifier,
                                                          .name = identity_.product_name,
                                                          .description = identity_.description,
                                                          .program = running_program(),
                                                          .when_camera = choices_.choices().camera_mode});
  if (written)
    say("cannot write %s (%s): GlowHalo does not start at login", autostart_path(identity_.identifier).c_str(),
        written->message.c_str());
}

// The login entry changed by another program (glowhalo --autostart): the
// tray's check follows. Watched only where its folder is (GLib would look
// for a missing one every few seconds).
void Presence::watch_autostart_entry() {
  // One monitor is enough for the object's life, and a second connection would tell the tray
  // twice.
  if (autostart_monitor_) return;
  const std::string path = autostart_path(identity_.identifier);
  const glib::String folder(g_path_get_dirname(path.c_str()));
  if (!g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) return;
  const glib::Object<GFile> file(g_file_new_for_path(path.c_str()));
  autostart_monitor_.reset(g_file_monitor_file(file.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
  if (!autostart_monitor_) return;
  autostart_changed_ = glib::connect(autostart_monitor_.get(), "changed",
                                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
                                       // The kind of event does not matter, because the tray asks
                                       // again whether the file exists.
                                       auto* presence = static_cast<Presence*>(self);
                                       if (presence->tray_) presence->tray_->changed();
                                     }),
                                     this);
}

TrayState Presence::tray_state() const {
  return TrayState{
      .visible = app_.shown(), .camera_mode = bool(cameras_), .autostart = autostart_enabled(identity_.identifier)};
}

// Gives the tray a theme name if an installed icon is found, and the pixels of the embedded one if
// it can be decoded. Either part may be left empty, and each early return keeps what was found so
// far.
TrayIcon tray_icon(std::string_view identifier, std::span<const EmbeddedAsset> icons) {
  TrayIcon icon;
  // Looked for where the package and a source install put it, without
  // loading an icon theme for it.
  const std::string name(identifier);
  // The user's own data folder comes first, then the system ones. The first hit at any size
  // settles the name, since the name is the same for all of them.
  std::vector<std::string> folders{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
  for (const std::string& folder : folders)
    for (const char* size : {"32x32", "48x48", "64x64", "128x128", "256x256"})
      if (icon.name.empty() &&
          g_file_test((folder + "/icons/hicolor/" + size + "/apps/" + name + ".png").c_str(), G_FILE_TEST_EXISTS))
        icon.name = name;
  const EmbeddedAsset* asset = find_asset(icons, "/icons/32x32.png");
  std::optional<std::string> png = asset ? inflate(*asset) : std::nullopt;
  if (!png) return icon;
  // The stream reads from the string's memory without copying it, so `png` has to live until the
  // image is decoded.
  const glib::Object<GInputStream> stream(
      g_memory_input_stream_new_from_data(png->data(), gssize(png->size()), nullptr));
  const glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
  if (!pixbuf) return icon;
  GdkPixbuf* p = pixbuf.get();
  const int width = gdk_pixbuf_get_width(p), height = gdk_pixbuf_get_height(p);
  const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
  const bool alpha = gdk_pixbuf_get_has_alpha(p);
  const guchar* pixels = gdk_pixbuf_read_pixels(p);
  // The loop below reads one byte per channel and at least three channels; an image of another
  // layout leaves the pixels empty and the size unset.
  if (gdk_pixbuf_get_bits_per_sample(p) == 8 && channels >= 3) {
    icon.width = width;
    icon.height = height;
    icon.argb.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows are `stride` bytes apart, which may be more than width times channels. With a
        // stride of 128 and 4 channels, the pixel at x 2, y 1 starts at byte 128 + 8 = 136.
        const guchar* px = pixels + y * stride + x * channels;
        // The pixbuf has the order red, green, blue, alpha, while the icon wants alpha first. An
        // image without alpha gets 0xff, fully opaque: the bytes 10 20 30 become ff 10 20 30.
        icon.argb += char(alpha ? px[3] : 0xff);
        icon.argb.append({char(px[0]), char(px[1]), char(px[2])});
      }
  }
  return icon;
}

}  // namespace appshell
