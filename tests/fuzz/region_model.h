// The rules the page is told for the region of "window.setInputRegion",
// written out a second time on their own, so that the fuzz targets can
// hold the shell's reader to them:
//   {"annuli": [{x, y, inner, outer}], "rects": [{x, y, width, height}]}
// at most 8 rings and 64 rectangles; every number finite; x and y within
// [-32767, 32767]; 0 <= inner <= outer <= 65535; width and height within
// [0, 65535]; a list left out (or null) is empty; other keys are ignored.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace fuzz {

inline constexpr std::size_t kModelMaxAnnuli = 8, kModelMaxRects = 64;
inline constexpr double kModelMaxCoordinate = 32767, kModelMaxExtent = 65535;

inline bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

struct ModelRegion {
  std::vector<std::array<double, 4>> annuli;  // x, y, inner, outer
  std::vector<std::array<double, 4>> rects;   // x, y, width, height
};

// The region `args` declares, or nullopt when the rules refuse it.
inline std::optional<ModelRegion> model_region(const appshell::json::Value* args) {
  using Kind = appshell::json::Value::Kind;
  if (args && !args->is(Kind::Object) && !args->is(Kind::Null)) return std::nullopt;
  ModelRegion region;
  auto list = [&](std::string_view key, std::size_t max, const char* const (&names)[4], bool ring,
                  std::vector<std::array<double, 4>>& out) {
    const appshell::json::Value* items = args ? args->find(key) : nullptr;
    if (!items || items->is(Kind::Null)) return true;
    if (!items->is(Kind::Array) || items->items.size() > max) return false;
    for (const auto& item : items->items) {
      if (!item.is(Kind::Object)) return false;
      std::array<double, 4> n;
      for (int i = 0; i < 4; ++i) {
        const appshell::json::Value* v = item.find(names[i]);
        if (!v || !v->is(Kind::Number)) return false;
        n[i] = v->number;
      }
      if (!within(n[0], -kModelMaxCoordinate, kModelMaxCoordinate) ||
          !within(n[1], -kModelMaxCoordinate, kModelMaxCoordinate) || !within(n[2], 0, kModelMaxExtent) ||
          !within(n[3], 0, kModelMaxExtent))
        return false;
      if (ring && n[2] > n[3]) return false;
      out.push_back(n);
    }
    return true;
  };
  static constexpr const char* kRing[4] = {"x", "y", "inner", "outer"};
  static constexpr const char* kRect[4] = {"x", "y", "width", "height"};
  if (!list("annuli", kModelMaxAnnuli, kRing, true, region.annuli) ||
      !list("rects", kModelMaxRects, kRect, false, region.rects))
    return std::nullopt;
  return region;
}

}  // namespace fuzz
