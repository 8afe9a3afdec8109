/*
 * Holds the application's settings as compile-time constants and hands them out through
 * app_config, the one function here visible to other sources. The operation and icon lists are
 * arrays of their own, which the main table refers to. The command line takes the identity from
 * it, and build_context puts the table's address into the application context.
 */
#include "app/config.h"

#include <array>
#include <string_view>

namespace glowhalo {
namespace {

using namespace std::string_view_literals;

// The shell operations the page may call. Everything else is refused,
// among it every other window change, creating windows and restarting.
constexpr std::array kGrantedOperations{
    "window.setSize"sv,
    "window.setPosition"sv,
    "window.setIgnorePointerEvents"sv,
    "window.setInputRegion"sv,
    "window.monitors"sv,
    "window.setMonitor"sv,
    "process.exit"sv,
};

// The same five file names that draw_icons writes, here under icons/; a rename has to be made in
// both places.
constexpr std::array kIcons{
    "icons/32x32.png"sv,
    "icons/128x128.png"sv,
    "icons/128x128@2x.png"sv,
    "icons/icon.icns"sv,
    "icons/icon.ico"sv,
};

// The label "main" has to agree in three places: the window, the grant, and
// setup_capture_exclusion, which ends the process when it finds no window of that name. The
// identifier is also what remote commands and the login entry are addressed by.
constexpr appshell::AppConfig kConfig{
    .identity =
        {
            .product_name = "GlowHalo",
            .version = "1.2.0",
            .identifier = "app.zeb.glowhalo",
            .description = "Virtual ring light for video calls and recordings",
        },
    .window =
        {
            .label = "main",
            .create_at_startup = true,
            .url = "index.html",
            .title = "GlowHalo",
            .x = 0.0,
            .y = 0.0,
            .width = 800.0,
            .height = 600.0,
            .centered = false,
            .resizable = false,
            .maximizable = false,
            .minimizable = false,
            .closable = true,
            .fullscreen = false,
            .maximized = false,
            .focused = true,
            .focusable = true,
            .transparent = true,
            .visible = true,
            .decorations = false,
            .always_on_top = true,
            .always_on_bottom = false,
            .visible_on_all_workspaces = false,
            .content_protected = false,
            .skip_taskbar = true,
            .shadow = true,
            .accept_first_mouse = false,
        },
    .web_view =
        {
            .transparent_background = true,
            .private_mode = false,
            .keyboard_zoom = false,
            .file_drop = true,
            .developer_tools = false,
            .script = true,
            .context_menu = false,
        },
    .security =
        {
            .content_security_policy = "",
            .freeze_prototype = false,
            .isolation = false,
            .local_file_protocol = false,
        },
    .grant =
        {
            .window_label = "main",
            .operations = kGrantedOperations,
        },
    .icons = kIcons,
};

}  // namespace

// The table is a constant with static storage, so the reference stays valid for the whole run and
// every call returns the same object.
const appshell::AppConfig& app_config() { return kConfig; }

}  // namespace glowhalo
