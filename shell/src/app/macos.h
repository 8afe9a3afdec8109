#pragma once

#include <optional>
#include <string_view>

#include "core/screen_point.h"

// The work on macOS that the application shell does not do itself, reached
// through AppKit's class and message-sending runtime. Main thread only.
namespace glowhalo::macos {

// The pointer position, or why it cannot be had.
struct MousePosition {
    std::optional<ScreenPoint> point;  // empty when the position cannot be read
    std::string_view error;            // static text, set exactly when point is empty
};

// Reads the pointer's position in screen points of the primary screen (top-left
// origin, y downward). Fails only when no screen is attached. Ends the process
// with status 101 if AppKit's NSEvent or NSScreen class is missing.
MousePosition get_global_mouse_position();

// Keeps the NSWindow out of screenshots, recordings and shared screens.
void exclude_from_capture(void* ns_window);

// Removes the NSWindow's drop shadow.
void disable_window_shadow(void* ns_window);

}  // namespace glowhalo::macos
