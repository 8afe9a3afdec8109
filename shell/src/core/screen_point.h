#pragma once

namespace glowhalo {

// A position on the screen in points: x rightward and y downward from the
// top-left corner of the primary screen. Never device pixels, never rounded
// or clamped, so a pointer on another screen can give values outside the
// primary screen's range.
struct ScreenPoint {
    double x;
    double y;
};

}  // namespace glowhalo
