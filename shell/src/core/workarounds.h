// Every answer GlowHalo gives to another party's behaviour (WebKitGTK,
// JavaScriptCore, cairo, mutter, GTK, KWin, gtk-layer-shell), by name, in one table.
//
// Each one is written where it acts, under a comment of the same form:
//   Workaround `name` (the other party, the version it was seen in)
//     What the other party does, and what the user would see without this.
//     Shown by: the test or bench section that shows it is still needed.
//     Off for one run: GLOWHALO_WORKAROUNDS=-name
// The process-wide ones live in gtk/process_workarounds.cpp; a display system's
// own in its file (gtk/x11/, gtk/wayland/). docs/memory.md has the measurements.
//
// GLOWHALO_WORKAROUNDS is a list of `-name` items (commas or spaces between
// them; `-all` for every one) that turns those off for one run. A value the
// user set for the variable a workaround would set (JSC_useJIT, ...) wins
// whatever this says; `composited-page` alone sets other variables in place
// of two the user set, and says so. This file names no toolkit.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace appshell {

enum class Workaround : std::size_t {
  cpu_painting,            // WebKitGTK: paint with the CPU where there is no GPU render node
  web_process_launch_log,  // WebKitGTK: a web process that dies while starting is a fatal log
  xwayland_core_wheel,     // GTK 3 through XWayland: the first wheel notch over the window is lost
  xwayland_shape_keeper,   // mutter through XWayland: the input shape is taken over with a frame only
  xwayland_resize_after_map,  // mutter 48 and 51 through XWayland: a window mapped over Wayland ones takes no input
  interpreted_javascript,  // JavaScriptCore: compiled code and the allocator's memory over resizing
  memory_pressure,         // WebKitGTK: caches released only near the machine's memory
  frame_memory,            // cairo on X11: frames spread over the whole shared-memory pool
  layer_keyboard_handoff,  // KWin: the keyboard stays on a layer surface that no longer asks for it
  composited_page,         // WebKitGTK: without compositing a transparent page is painted over its last frames
  layer_output_held,       // gtk-layer-shell 0.10: a surface on no asked output is made anew at every output change
  software_gl_threads,     // Mesa's software OpenGL: a rasterizer thread per core in every WebKit process
  count
};

struct WorkaroundInfo {
  Workaround id;
  std::string_view name;   // as GLOWHALO_WORKAROUNDS names it
  std::string_view party;  // whose behaviour it answers
};

inline constexpr std::array<WorkaroundInfo, std::size_t(Workaround::count)> kWorkarounds{{
    {Workaround::cpu_painting, "cpu-painting", "WebKitGTK"},
    {Workaround::web_process_launch_log, "web-process-launch-log", "WebKitGTK"},
    {Workaround::xwayland_core_wheel, "xwayland-core-wheel", "GTK 3 through XWayland"},
    {Workaround::xwayland_shape_keeper, "xwayland-shape-keeper", "mutter through XWayland"},
    {Workaround::xwayland_resize_after_map, "xwayland-resize-after-map", "mutter 48 and 51 through XWayland"},
    {Workaround::interpreted_javascript, "interpreted-javascript", "JavaScriptCore"},
    {Workaround::memory_pressure, "memory-pressure", "WebKitGTK"},
    {Workaround::frame_memory, "frame-memory", "cairo's shared-memory pool on X11"},
    {Workaround::layer_keyboard_handoff, "layer-keyboard-handoff", "KWin"},
    {Workaround::composited_page, "composited-page", "WebKitGTK"},
    {Workaround::layer_output_held, "layer-output-held", "gtk-layer-shell 0.10"},
    {Workaround::software_gl_threads, "software-gl-threads", "Mesa's software OpenGL (llvmpipe)"},
}};

struct WorkaroundSwitches {
  std::bitset<std::size_t(Workaround::count)> off;
  std::vector<std::string> unknown;  // items that name no workaround, as written
};

// Reads a GLOWHALO_WORKAROUNDS value.
WorkaroundSwitches parse_workaround_switches(std::string_view text);

// The switches for this run; until set, every workaround is on.
void set_workaround_switches(const WorkaroundSwitches& switches);
bool workaround_on(Workaround which);
std::string_view workaround_name(Workaround which);

}  // namespace appshell
