#include "core/input_region.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/json.h"

namespace appshell {
namespace {

using json::Value;
using Kind = json::Value::Kind;

// The named number of `item`, finite and within [lo, hi]; else why not.
Result<double> number_in(const Value& item, std::string_view key, double lo, double hi, const std::string& where) {
  const Value* v = item.find(key);
  if (!v || !v->is(Kind::Number)) return Error{where + " needs a number '" + std::string(key) + "'"};
  if (!std::isfinite(v->number) || v->number < lo || v->number > hi) {
    std::string bounds;
    json::append_number(bounds, lo);
    bounds += " to ";
    json::append_number(bounds, hi);
    return Error{where + ": '" + std::string(key) + "' must be a number from " + bounds};
  }
  return v->number;
}

// Reads the list `key` of `args` with `read` for each item, at most `max`.
template <class T, class Read>
Result<> read_list(const Value* args, std::string_view key, std::size_t max, std::vector<T>& out, Read read) {
  const Value* list = args ? args->find(key) : nullptr;
  if (!list || list->is(Kind::Null)) return std::nullopt;
  if (!list->is(Kind::Array)) return Error{"'" + std::string(key) + "' must be a list"};
  if (list->items.size() > max)
    return Error{"'" + std::string(key) + "' holds " + std::to_string(list->items.size()) + " items, more than the " +
                 std::to_string(max) + " a region may have"};
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    const Value& item = list->items[i];
    std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    if (!item.is(Kind::Object)) return Error{where + " must be an object"};
    auto read_one = read(item, where);
    if (const Error* why = error_of(read_one)) return *why;
    out.push_back(std::get<T>(read_one));
  }
  return std::nullopt;
}

#define TAKE(var, expr)                            \
  auto var##_read = (expr);                        \
  if (const Error* why = error_of(var##_read)) \
    return *why;                                   \
  double var = std::get<double>(var##_read)

Result<Annulus> read_annulus(const Value& item, const std::string& where) {
  TAKE(x, number_in(item, "x", -kMaxRegionCoordinate, kMaxRegionCoordinate, where));
  TAKE(y, number_in(item, "y", -kMaxRegionCoordinate, kMaxRegionCoordinate, where));
  TAKE(inner, number_in(item, "inner", 0, kMaxRegionExtent, where));
  TAKE(outer, number_in(item, "outer", 0, kMaxRegionExtent, where));
  if (inner > outer) return Error{where + ": 'inner' lies beyond 'outer'"};
  return Annulus{x, y, inner, outer};
}

Result<Rect> read_rect(const Value& item, const std::string& where) {
  TAKE(x, number_in(item, "x", -kMaxRegionCoordinate, kMaxRegionCoordinate, where));
  TAKE(y, number_in(item, "y", -kMaxRegionCoordinate, kMaxRegionCoordinate, where));
  TAKE(width, number_in(item, "width", 0, kMaxRegionExtent, where));
  TAKE(height, number_in(item, "height", 0, kMaxRegionExtent, where));
  return Rect{x, y, width, height};
}

#undef TAKE

// Whole pixels [first, last] as a rectangle one row high, clipped to the
// surface; nothing when the run is empty after clipping.
void add_run(std::vector<PixelRect>& out, double first, double last, int row, int width) {
  int a = std::max(0, int(std::ceil(first)));
  int b = std::min(width - 1, int(std::floor(last)));
  if (a <= b) out.push_back(PixelRect{a, row, b - a + 1, 1});
}

}  // namespace

Result<InputRegion> parse_input_region(const Value* args) {
  if (args && !args->is(Kind::Object) && !args->is(Kind::Null)) return Error{"the region must be an object"};
  InputRegion region;
  if (auto why = read_list(args, "annuli", kMaxAnnuli, region.annuli, read_annulus)) return *why;
  if (auto why = read_list(args, "rects", kMaxRects, region.rects, read_rect)) return *why;
  return region;
}

std::vector<PixelRect> rasterize(const InputRegion& region, double scale, int width, int height) {
  std::vector<PixelRect> out;
  if (width <= 0 || height <= 0 || !(scale > 0)) return out;
  for (const Annulus& a : region.annuli) {
    // In pixels: the centre and the radii. Pixel (px, py) belongs to the
    // band when that point lies between the radii, both included.
    const double cx = a.x * scale, cy = a.y * scale;
    const double r_out = a.outer * scale, r_in = a.inner * scale;
    const int top = std::max(0, int(std::ceil(cy - r_out)));
    const int bottom = std::min(height - 1, int(std::floor(cy + r_out)));
    for (int py = top; py <= bottom; ++py) {
      const double dy = py - cy;
      const double outer_sq = r_out * r_out - dy * dy;
      if (outer_sq < 0) continue;
      const double ox = std::sqrt(outer_sq);
      const double inner_sq = r_in * r_in - dy * dy;
      if (inner_sq <= 0) {
        add_run(out, cx - ox, cx + ox, py, width);
        continue;
      }
      // The hole is what lies strictly inside the inner circle.
      const double ix = std::sqrt(inner_sq);
      add_run(out, cx - ox, cx - ix, py, width);
      add_run(out, cx + ix, cx + ox, py, width);
    }
  }
  for (const Rect& r : region.rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    // Points from the rectangle's left and top edges up to, not including,
    // its right and bottom ones.
    const int x0 = std::max(0, int(std::ceil(r.x * scale)));
    const int y0 = std::max(0, int(std::ceil(r.y * scale)));
    const int x1 = std::min(width, int(std::ceil((r.x + r.width) * scale)));
    const int y1 = std::min(height, int(std::ceil((r.y + r.height) * scale)));
    if (x0 < x1 && y0 < y1) out.push_back(PixelRect{x0, y0, x1 - x0, y1 - y0});
  }
  return out;
}

std::vector<PixelRect> twin_pixels(const std::vector<PixelRect>& pixels, bool whole, int width, int height,
                                   bool& adds) {
  adds = false;
  std::vector<PixelRect> twin;
  if (whole) {
    if (width <= 0 || height <= 0) return twin;
    twin = {PixelRect{0, 0, width, height}};
  } else {
    twin.reserve(pixels.size() + 1);
    for (const PixelRect& p : pixels)
      if (p.width > 0 && p.height > 0) twin.push_back(p);
  }
  if (twin.empty()) {
    if (width <= 0 || height <= 0) return twin;
    adds = true;
    twin.push_back(PixelRect{width - 1, height - 1, 1, 1});
    return twin;
  }
  // The first rectangle without its top-left pixel: the rest of its first
  // row, and the rows below it.
  const PixelRect first = twin.front();
  twin.erase(twin.begin());
  if (first.height > 1) twin.insert(twin.begin(), PixelRect{first.x, first.y + 1, first.width, first.height - 1});
  if (first.width > 1) twin.insert(twin.begin(), PixelRect{first.x + 1, first.y, first.width - 1, 1});
  return twin;
}

}  // namespace appshell
