// Fuzzes the reader of the page's input region and the rasteriser that
// turns a region into the pixels of the window's input shape.
//
// The input is the region message's arguments as JSON text, optionally
// after a first line "#<scale> <width> <height>": the surface the region is
// rasterised for (default 1 1280 800; scale taken into (0, 64], sizes into
// [0, 4096]).
//
// Invariants (any broken one traps):
// - the reader accepts exactly what the rules the page is told accept
//   (region_model.h), with the same numbers, and gives a reason otherwise;
// - every rasterised rectangle is non-empty and lies on the surface, and
//   there are at most two per ring and row plus one per rectangle;
// - a pixel stands for the pointer position of its own numbers (its
//   top-left corner): one whose position lies clearly inside a ring's band
//   or clearly inside a rectangle is covered, one clearly away from every
//   ring and rectangle is not.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/input_region.h"
#include "core/json.h"
#include "region_model.h"

namespace {

using appshell::InputRegion;
using appshell::PixelRect;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Surface {
  double scale = 1;
  int width = 1280, height = 800;
};

// Reads "#<scale> <width> <height>" off the front of `input`.
Surface read_surface(std::string_view& input) {
  Surface s;
  if (!input.starts_with('#')) return s;
  std::size_t end = input.find('\n');
  std::string_view line = input.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  double scale = 1;
  long w = s.width, h = s.height;
  const char* p = line.data();
  const char* last = line.data() + line.size();
  auto skip = [&] {
    while (p < last && *p == ' ') ++p;
  };
  skip();
  p = std::from_chars(p, last, scale).ptr;
  skip();
  p = std::from_chars(p, last, w).ptr;
  skip();
  std::from_chars(p, last, h);
  s.scale = std::isfinite(scale) && scale > 0 ? std::min(scale, 64.0) : 1;
  s.width = int(std::clamp(w, 0L, 4096L));
  s.height = int(std::clamp(h, 0L, 4096L));
  return s;
}

bool covered(const std::vector<PixelRect>& rects, long x, long y) {
  for (const auto& r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

// In pixels, how the position a pixel stands for relates to the region:
// clearly inside, clearly outside, or too near an edge to say.
enum class Where { In, Out, Edge };

constexpr double kSlack = 1e-3;  // pixels

Where ring_where(const InputRegion& region, double scale, long px, long py) {
  Where where = Where::Out;
  for (const auto& a : region.annuli) {
    const double d = std::hypot(px - a.x * scale, py - a.y * scale);
    const double inner = a.inner * scale, outer = a.outer * scale;
    if (d >= inner + kSlack && d <= outer - kSlack) return Where::In;
    if (d > inner - kSlack && d < outer + kSlack) where = Where::Edge;
  }
  return where;
}

Where rect_where(const InputRegion& region, double scale, long px, long py) {
  Where where = Where::Out;
  for (const auto& r : region.rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const double x0 = r.x * scale, y0 = r.y * scale;
    const double x1 = (r.x + r.width) * scale, y1 = (r.y + r.height) * scale;
    // From the left and top edges up to, not including, the right and
    // bottom ones.
    if (px > x0 + kSlack && px < x1 - kSlack && py > y0 + kSlack && py < y1 - kSlack) return Where::In;
    if (px > x0 - kSlack && px < x1 + kSlack && py > y0 - kSlack && py < y1 + kSlack) where = Where::Edge;
  }
  return where;
}

void check_pixel(const InputRegion& region, const Surface& s, const std::vector<PixelRect>& rects, double x,
                 double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const long px = long(std::floor(x)), py = long(std::floor(y));
  const bool on_surface = px >= 0 && py >= 0 && px < s.width && py < s.height;
  const bool is_covered = covered(rects, px, py);
  if (!on_surface) {
    check(!is_covered);
    return;
  }
  const Where ring = ring_where(region, s.scale, px, py), rect = rect_where(region, s.scale, px, py);
  if (ring == Where::In || rect == Where::In) check(is_covered);
  if (ring == Where::Out && rect == Where::Out) check(!is_covered);
}

void check_raster(const InputRegion& region, const Surface& s) {
  std::vector<PixelRect> rects = appshell::rasterize(region, s.scale, s.width, s.height);
  const std::size_t bound = region.annuli.size() * 2 * std::size_t(s.height) + region.rects.size();
  check(rects.size() <= bound);
  for (const auto& r : rects) {
    check(r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0);
    check(long(r.x) + r.width <= s.width && long(r.y) + r.height <= s.height);
  }

  // Pixels around each ring: at its centre, across the band, just inside
  // and outside each radius, along eight directions.
  static constexpr double kDirections[8][2] = {{1, 0},  {0, 1},  {-1, 0},        {0, -1},
                                               {0.6, 0.8}, {-0.8, 0.6}, {-0.6, -0.8}, {0.8, -0.6}};
  for (const auto& a : region.annuli) {
    const double cx = a.x * s.scale, cy = a.y * s.scale;
    const double inner = a.inner * s.scale, outer = a.outer * s.scale;
    check_pixel(region, s, rects, cx, cy);
    for (const auto& d : kDirections) {
      for (double r : {(inner + outer) / 2, inner - 1.5, inner + 1.5, outer - 1.5, outer + 1.5, outer + 3})
        check_pixel(region, s, rects, cx + d[0] * r, cy + d[1] * r);
    }
  }
  // Pixels at and around each rectangle's corners and middle.
  for (const auto& r : region.rects) {
    const double x0 = r.x * s.scale, y0 = r.y * s.scale;
    const double x1 = (r.x + r.width) * s.scale, y1 = (r.y + r.height) * s.scale;
    for (double x : {x0 - 1, x0, x0 + 1, (x0 + x1) / 2, x1 - 1, x1, x1 + 1})
      for (double y : {y0 - 1, y0, y0 + 1, (y0 + y1) / 2, y1 - 1, y1, y1 + 1}) check_pixel(region, s, rects, x, y);
  }
  // The surface's corners.
  for (double x : {0.0, s.width - 1.0, double(s.width)})
    for (double y : {0.0, s.height - 1.0, double(s.height)}) check_pixel(region, s, rects, x, y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Surface surface = read_surface(input);

  auto [args, error] = appshell::json::parse(input);
  if (!args) return 0;
  auto model = fuzz::model_region(&*args);
  auto result = appshell::parse_input_region(&*args);

  if (const appshell::Error* why = appshell::error_of(result)) {
    check(!model.has_value());
    check(!why->message.empty());
    return 0;
  }
  check(model.has_value());
  const InputRegion& region = std::get<InputRegion>(result);
  check(region.annuli.size() == model->annuli.size() && region.rects.size() == model->rects.size());
  check(region.annuli.size() <= appshell::kMaxAnnuli && region.rects.size() <= appshell::kMaxRects);
  for (std::size_t i = 0; i < region.annuli.size(); ++i) {
    const auto& a = region.annuli[i];
    check(std::array<double, 4>{a.x, a.y, a.inner, a.outer} == model->annuli[i]);
  }
  for (std::size_t i = 0; i < region.rects.size(); ++i) {
    const auto& r = region.rects[i];
    check(std::array<double, 4>{r.x, r.y, r.width, r.height} == model->rects[i]);
  }

  check_raster(region, surface);
  return 0;
}
