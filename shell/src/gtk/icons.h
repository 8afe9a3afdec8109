// The window's icons: the PNGs the configuration lists, embedded in the
// executable (shell/icons/).
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string_view>

#include "core/assets.h"

namespace appshell::platform {

// Gives `window` the icon at each size `paths` lists as a PNG, found in
// `icons`. An icon that cannot be read is reported and left out: the
// window works without one.
void set_window_icons(GtkWindow* window, std::span<const std::string_view> paths,
                      std::span<const EmbeddedAsset> icons);

}  // namespace appshell::platform
