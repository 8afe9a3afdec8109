// A window's X shapes (what takes the pointer, what shows) in device
// pixels, as the X11 files set and compare them.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <vector>

#include "core/input_region.h"

namespace appshell::platform {

// The input shape of an X window, in device pixels.
struct InputShape {
  bool whole = false;  // the whole window, whatever its size
  std::vector<XRectangle> rects;
};

bool same_rectangles(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b);
bool same_shape(const InputShape& a, const InputShape& b);

std::vector<XRectangle> x_rectangles(const std::vector<PixelRect>& pixels);
std::vector<PixelRect> pixel_rects(const std::vector<XRectangle>& rects);

// `region` in the device pixels of the realized window `gdk`, row by row.
std::vector<XRectangle> device_rectangles(GdkWindow* gdk, const InputRegion& region);

// Sets the shape `kind` (ShapeInput, ShapeBounding) of `window` to `rects`,
// or to the whole window for nullptr. The rectangles come in rows, top to
// bottom, left to right, as cairo hands them out, unless `banded` is false.
void set_shape(Display* x, ::Window window, int kind, const std::vector<XRectangle>* rects, bool banded = true);

}  // namespace appshell::platform
