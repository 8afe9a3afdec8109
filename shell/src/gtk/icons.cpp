#include "gtk/icons.h"

#include <optional>
#include <string>

#include "core/say.h"
#include "glib/holders.h"

namespace appshell::platform {

// Gives the window the icon at each size the configuration lists as a PNG.
// An icon that cannot be read is reported and left out: the window works
// without one.
void set_window_icons(GtkWindow* window, std::span<const std::string_view> paths,
                      std::span<const EmbeddedAsset> icons) {
  GList* pixbufs = nullptr;
  for (std::string_view path : paths) {
    if (!path.ends_with(".png")) continue;
    const EmbeddedAsset* asset = find_asset(icons, "/" + std::string(path));
    std::optional<std::string> png = asset ? inflate(*asset) : std::nullopt;
    if (!png) {
      say("the icon %.*s is missing or damaged in the executable; the window goes without it", int(path.size()),
          path.data());
      continue;
    }
    glib::Error error;
    const glib::Object<GInputStream> stream(
        g_memory_input_stream_new_from_data(png->data(), gssize(png->size()), nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out());
    if (pixbuf) {
      pixbufs = g_list_append(pixbufs, pixbuf);
    } else {
      say("the icon %.*s could not be decoded (%s); the window goes without it", int(path.size()), path.data(),
          error.message().c_str());
    }
  }
  if (pixbufs) gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace appshell::platform
