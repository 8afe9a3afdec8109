// The input-region message and the pixels it turns into.
#include "core/input_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace {

using appshell::InputRegion;
using appshell::PixelRect;

// Gives the tests plain text to work with by joining the JSON reader and the region reader. Text
// that isn't JSON also comes back as an Error, but with its own prefix, so a slip in a test's
// literal can be told from a refusal by the region reader.
appshell::Result<InputRegion> parse(std::string_view text) {
  auto [value, error] = appshell::json::parse(text);
  if (!value) return appshell::Error{"bad test JSON: " + error.message};
  return appshell::parse_input_region(&*value);
}

// One bad message. The name becomes part of the gtest case name, so it must be unique and made of
// letters and digits. reason_part is only a piece of the expected message, so the wording around
// it may change.
struct Refusal {
  const char* name;
  std::string args;
  const char* reason_part;
};

class MalformedRegion : public ::testing::TestWithParam<Refusal> {};

TEST_P(MalformedRegion, IsRefusedWithAReason) {
  auto result = parse(GetParam().args);
  // This has to be an ASSERT: std::get below throws when the result holds a region instead of an
  // Error.
  ASSERT_TRUE(std::holds_alternative<appshell::Error>(result)) << GetParam().args;
  EXPECT_NE(std::get<appshell::Error>(result).message.find(GetParam().reason_part), std::string::npos)
      << std::get<appshell::Error>(result).message;
}

// Builds a JSON list of n copies of item, with a comma before each but the first: many("7", 3)
// gives [7,7,7], and n = 0 gives [].
std::string many(const char* item, int n) {
  std::string list = "[";
  for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::string(item);
  return list + "]";
}

// Each count case goes one past its limit, 65 rectangles against 64 and 9 rings against 8, with
// items that are well formed, so the count alone can be the reason. SecondItemBad puts a good
// rectangle first to prove that the message carries the index of the failing item.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRegion,
    ::testing::Values(
        Refusal{"NotAnObject", "[1]", "must be an object"},
        Refusal{"AnnuliNotAList", R"({"annuli":{"x":1}})", "'annuli' must be a list"},
        Refusal{"RectNotAnObject", R"({"rects":[[0,0,1,1]]})", "rects[0] must be an object"},
        Refusal{"MissingRadius", R"({"annuli":[{"x":1,"y":1,"inner":2}]})", "annuli[0] needs a number 'outer'"},
        Refusal{"RadiusAsText", R"({"annuli":[{"x":1,"y":1,"inner":"2","outer":3}]})", "needs a number 'inner'"},
        Refusal{"NegativeRadius", R"({"annuli":[{"x":1,"y":1,"inner":-1,"outer":3}]})", "'inner' must be a number from 0"},
        Refusal{"InnerBeyondOuter", R"({"annuli":[{"x":1,"y":1,"inner":40,"outer":30}]})", "'inner' lies beyond 'outer'"},
        Refusal{"HugeRadius", R"({"annuli":[{"x":1,"y":1,"inner":0,"outer":1e9}]})", "'outer' must be a number"},
        Refusal{"FarOffScreen", R"({"rects":[{"x":1e6,"y":0,"width":10,"height":10}]})", "rects[0]: 'x' must be"},
        Refusal{"NegativeWidth", R"({"rects":[{"x":0,"y":0,"width":-5,"height":10}]})", "'width' must be"},
        Refusal{"SecondItemBad", R"({"rects":[{"x":0,"y":0,"width":5,"height":5},{"x":0,"y":0,"width":5}]})",
                "rects[1] needs a number 'height'"},
        Refusal{"TooManyRects", "{\"rects\":" + many(R"({"x":0,"y":0,"width":1,"height":1})", 65) + "}",
                "more than the 64"},
        Refusal{"TooManyRings", "{\"annuli\":" + many(R"({"x":0,"y":0,"inner":1,"outer":2})", 9) + "}",
                "more than the 8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds down what must stay acceptable: an inner radius of 0, a negative x, a width of 0 and an
// unknown key.
TEST(InputRegion, ReadsRingsAndRectanglesAndAcceptsAnEmptyRegion) {
  auto result = parse(R"({"annuli":[{"x":640,"y":400.5,"inner":0,"outer":230}],
                          "rects":[{"x":-10,"y":20,"width":0,"height":4}],"extra":true})");
  // gtest evaluates the streamed message only when the check fails, so std::get<Error> isn't
  // reached on a good result.
  ASSERT_TRUE(std::holds_alternative<InputRegion>(result)) << std::get<appshell::Error>(result).message;
  const auto& region = std::get<InputRegion>(result);
  ASSERT_EQ(region.annuli.size(), 1u);
  EXPECT_EQ(region.annuli[0].y, 400.5);
  ASSERT_EQ(region.rects.size(), 1u);
  EXPECT_EQ(region.rects[0].x, -10);
  // A missing list, an empty list, a null list and a null message all count as a region, not as an
  // error.
  for (const char* empty : {"{}", "null", R"({"annuli":[],"rects":null})"})
    EXPECT_TRUE(std::holds_alternative<InputRegion>(parse(empty))) << empty;
}

// Whether the pixel (x, y) lies in one of the rectangles.
bool covered(const std::vector<PixelRect>& rects, int x, int y) {
  // Right and bottom edges are exclusive: x = 10 with width 5 covers 10 to 14, and a rectangle of
  // width 0 covers nothing.
  for (const auto& r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

TEST(Rasterize, APixelBelongsToTheBandExactlyWhenThePointerThereWouldBeOnIt) {
  // The default ring's hit band, its centre between pixels.
  InputRegion region{{{640.5, 400.25, 130, 230}}, {}};
  auto rects = appshell::rasterize(region, 1, 1280, 800);
  // The ring spans x 410.5 to 870.5 and y 170.25 to 630.25, so the samples reach past it on every
  // side as well as into the hole. Steps of 7 and 3 keep the number of checks down.
  for (int y = 150; y < 650; y += 7) {
    for (int x = 390; x < 890; x += 3) {
      // The distance is taken from the pixel's whole coordinates, not from its middle at +0.5. A
      // rasterizer that measured from the middle would disagree here along the edges.
      const double d = std::hypot(x - 640.5, y - 400.25);
      ASSERT_EQ(covered(rects, x, y), d >= 130 && d <= 230) << x << "," << y << " at " << d;
    }
  }
  // One or two runs per row: a few hundred rectangles, never a pixel each.
  EXPECT_LE(rects.size(), 2u * 461u);
}

// Along row 100 the distance from the centre is simply |x - 100|, so the edge values are exact and
// no rounding blurs the inclusive comparison.
TEST(Rasterize, BothRadiiBelongToTheBand) {
  InputRegion region{{{100, 100, 20, 30}}, {}};
  auto rects = appshell::rasterize(region, 1, 300, 300);
  EXPECT_TRUE(covered(rects, 130, 100));   // distance 30
  EXPECT_FALSE(covered(rects, 131, 100));  // 31
  EXPECT_TRUE(covered(rects, 120, 100));   // 20
  EXPECT_FALSE(covered(rects, 119, 100));  // 19
  EXPECT_FALSE(covered(rects, 100, 100));  // the centre of the hole
}

TEST(Rasterize, ScalesToDevicePixelsAndClipsToTheSurface) {
  // At scale 2 the ring's radii become 20 and 40 pixels around the surface's corner, so three
  // quarters of it fall outside. The rectangle's logical y of 90 to 110 becomes 180 to 220 and is
  // cut at 200.
  InputRegion region{{{0, 0, 10, 20}}, {{{-5, 90, 20, 20}}}};
  auto rects = appshell::rasterize(region, 2, 200, 200);
  for (const auto& r : rects) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, 200);
    EXPECT_LE(r.y + r.height, 200);
  }
  EXPECT_TRUE(covered(rects, 0, 30));    // logical (0, 15): in the band
  EXPECT_TRUE(covered(rects, 0, 40));    // logical (0, 20): its outer edge
  EXPECT_FALSE(covered(rects, 0, 41));   // logical (0, 20.5): beyond it
  EXPECT_FALSE(covered(rects, 0, 10));   // logical (0, 5): in the hole
  // The rectangle: logical x -5 up to 15 -> pixels 0..29.
  EXPECT_TRUE(covered(rects, 29, 199));
  EXPECT_FALSE(covered(rects, 30, 199));
  // A surface without pixels yields no rectangles, whatever the region holds.
  EXPECT_TRUE(appshell::rasterize(region, 1, 0, 0).empty());
}

// The pixels a list of rectangles covers, each once: overlapping
// rectangles would make a shape that only looks one pixel smaller.
std::vector<std::pair<int, int>> pixel_list(const std::vector<PixelRect>& rects) {
  std::vector<std::pair<int, int>> pixels;
  for (const auto& r : rects)
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) pixels.emplace_back(x, y);
  // Duplicates are kept on purpose: a pixel in two rectangles is listed twice, and sorting puts
  // the two side by side for adjacent_find. std::set_symmetric_difference needs sorted input too.
  std::sort(pixels.begin(), pixels.end());
  return pixels;
}

// A shape with pixels loses the top left pixel of its first rectangle, the whole window loses (0,
// 0), and a shape without pixels gains the bottom right one, (99, 99) on this surface.
TEST(TwinPixels, DiffersFromTheShapeInExactlyOnePixelAndAddsOnlyToAnEmptyShape) {
  const std::vector<PixelRect> band = appshell::rasterize(InputRegion{{{50, 50, 20, 30}}, {{{0, 90, 8, 6}}}}, 1, 100, 100);
  struct Case {
    const char* name;
    std::vector<PixelRect> pixels;
    bool whole;
    std::pair<int, int> toggled;  // the pixel in one and not the other
    bool adds;
  } cases[] = {
      {"a ring and a control", band, false, {band.front().x, band.front().y}, false},
      {"the whole window", {}, true, {0, 0}, false},
      {"a single pixel", {{7, 9, 1, 1}}, false, {7, 9}, false},
      {"one row", {{3, 4, 5, 1}}, false, {3, 4}, false},
      {"one column", {{3, 4, 1, 5}}, false, {3, 4}, false},
      {"nothing", {}, false, {99, 99}, true},
      {"only empty rectangles", {{5, 5, 0, 3}, {6, 6, 2, 0}}, false, {99, 99}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out as the opposite of the expected answer, so the check passes only if twin_pixels
    // sets it.
    bool adds = !c.adds;
    const auto twin = appshell::twin_pixels(c.pixels, c.whole, 100, 100, adds);
    EXPECT_EQ(adds, c.adds);
    // With whole set, the pixel list is empty and the shape means the full surface, so the
    // comparison starts from all 100 by 100 pixels.
    auto before = c.whole ? pixel_list({{0, 0, 100, 100}}) : pixel_list(c.pixels);
    auto after = pixel_list(twin);
    EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end()) << "the twin's rectangles overlap";
    std::vector<std::pair<int, int>> differ;
    // Collects pixels found in just one of the lists, so a removed pixel and an added one both
    // show up, and a second change anywhere fails the comparison.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(differ));
    EXPECT_EQ(differ, (std::vector<std::pair<int, int>>{c.toggled}));
    for (const auto& r : twin) EXPECT_TRUE(r.width > 0 && r.height > 0);
  }
  // A whole window of size 0 by 0 has no pixel to take away and no room to add one, so the list is
  // empty and adds must be turned to false.
  bool adds = true;
  EXPECT_TRUE(appshell::twin_pixels({}, true, 0, 0, adds).empty());
  EXPECT_FALSE(adds);
}

}  // namespace
