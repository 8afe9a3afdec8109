/*
 * Turns input regions into X rectangles in device pixels, compares shapes, and sends them to the X
 * server through the Shape extension.
 */
#include "gtk/x11/shape.h"

#include <X11/extensions/shape.h>

#include <algorithm>

#include "gtk/display.h"

namespace appshell::platform {
namespace {

// X rectangles hold 16-bit fields, so x and y must lie within -32768 to 32767 and sizes within 0
// to 65535; the casts would wrap anything else.
XRectangle x_rectangle(int x, int y, int width, int height) {
  return XRectangle{short(x), short(y), static_cast<unsigned short>(width), static_cast<unsigned short>(height)};
}

}  // namespace

// Order counts: the same area listed or cut differently compares as unequal.
bool same_rectangles(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const XRectangle& p, const XRectangle& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  });
}

bool same_shape(const InputShape& a, const InputShape& b) {
  return a.whole == b.whole && same_rectangles(a.rects, b.rects);
}

std::vector<XRectangle> x_rectangles(const std::vector<PixelRect>& pixels) {
  std::vector<XRectangle> rects;
  rects.reserve(pixels.size());
  for (const PixelRect& p : pixels) rects.push_back(x_rectangle(p.x, p.y, p.width, p.height));
  return rects;
}

std::vector<PixelRect> pixel_rects(const std::vector<XRectangle>& rects) {
  std::vector<PixelRect> pixels;
  pixels.reserve(rects.size());
  for (const XRectangle& r : rects) pixels.push_back(PixelRect{r.x, r.y, r.width, r.height});
  return pixels;
}

std::vector<XRectangle> device_rectangles(GdkWindow* gdk, const InputRegion& region) {
  const int scale = gdk_window_get_scale_factor(gdk);
  // The bounds are in device pixels too: a 300x200 window at scale 2 gives 600x400. The cairo
  // region is owned here and must be destroyed.
  cairo_region_t* pixels =
      region_in_pixels(region, scale, gdk_window_get_width(gdk) * scale, gdk_window_get_height(gdk) * scale);
  const int n = cairo_region_num_rectangles(pixels);
  std::vector<XRectangle> rects;
  rects.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(pixels, i, &r);
    rects.push_back(x_rectangle(r.x, r.y, r.width, r.height));
  }
  cairo_region_destroy(pixels);
  return rects;
}

void set_shape(Display* x, ::Window window, int kind, const std::vector<XRectangle>* rects, bool banded) {
  // A null pointer removes the shape, while an empty list sets an empty one, which for ShapeInput
  // takes no pointer input at all.
  if (!rects) {
    XShapeCombineMask(x, window, kind, 0, 0, None, ShapeSet);
    return;
  }
  // YXBanded is a promise about the order, which the server may answer with BadMatch when broken.
  XShapeCombineRectangles(x, window, kind, 0, 0, const_cast<XRectangle*>(rects->data()), int(rects->size()),
                          ShapeSet, banded ? YXBanded : Unsorted);
}

}  // namespace appshell::platform
