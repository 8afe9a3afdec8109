// The part of the window that takes pointer input, as the page declares it:
// rings (the band around the ring's centre) and rectangles (its controls),
// in logical units from the window's top-left corner. Everything outside
// lets the pointer through to the windows beneath.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace appshell {

namespace json {
struct Value;
}

struct Annulus {
  double x, y;          // centre
  double inner, outer;  // radii; both bounds belong to the band
};

struct Rect {
  double x, y, width, height;
};

struct InputRegion {
  std::vector<Annulus> annuli;
  std::vector<Rect> rects;
};

// What one region message may hold; beyond these it is refused.
inline constexpr std::size_t kMaxAnnuli = 8;
inline constexpr std::size_t kMaxRects = 64;
inline constexpr double kMaxRegionCoordinate = 32767;  // |x|, |y|
inline constexpr double kMaxRegionExtent = 65535;      // radii, widths, heights

// Reads the arguments of "window.setInputRegion":
//   {"annuli": [{"x", "y", "inner", "outer"}], "rects": [{"x", "y", "width", "height"}]}
// Either list may be left out. Returns the region, or why it is refused.
Result<InputRegion> parse_input_region(const json::Value* args);

// A row-aligned rectangle of whole pixels.
struct PixelRect {
  int x, y, width, height;
};

// The pixels of a `width` x `height` pixel surface, at `scale` pixels per
// logical unit, that lie in the region: one or two runs per row for each
// ring, one rectangle for each control. A pixel stands for the pointer
// position of the same numbers (its top-left corner), so the window takes
// the pointer exactly where a hit test of that position would. Nothing
// outside the surface is returned. The rectangles may overlap; a region
// type of the toolkit merges them.
std::vector<PixelRect> rasterize(const InputRegion& region, double scale, int width, int height);

// A twin of the pixels `pixels` of a `width` x `height` surface (all of
// them when `whole`) that differs from them in exactly one pixel, for a
// compositor that takes a shape over only when it changes. Where there are
// pixels, the first pixel of the first rectangle is left out; only where
// there are none is one added, in the bottom-right corner (`adds` then).
std::vector<PixelRect> twin_pixels(const std::vector<PixelRect>& pixels, bool whole, int width, int height,
                                   bool& adds);

}  // namespace appshell
