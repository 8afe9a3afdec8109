/*
 * Checks the JSON writer and reader against each other and against fixed texts. Numbers go out
 * through append_number and, when finite, back in through parse, which must return an equal
 * double. The reader is then tested on nested values, on input it must refuse and on its depth
 * limit, and quote is tested on characters that need escaping. A failed parse is seen as an empty
 * first half of the returned pair, with the reason in the second.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using appshell::json::Value;
using Kind = Value::Kind;

struct NumberCase {
  double value;
  const char* text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, IsShortestRoundTripWithPointZeroOnWholeNumbers) {
  const auto& c = GetParam();
  std::string out;
  appshell::json::append_number(out, c.value);
  EXPECT_EQ(out, c.text);
  // NaN and infinity have no JSON number and are written as null, so there is nothing to read
  // back. For -0.0 only the text check above sees the sign, because -0.0 == 0.0 holds.
  if (std::isfinite(c.value)) {
    // What the page parses back is the very same double.
    auto [parsed, error] = appshell::json::parse(out);
    ASSERT_TRUE(parsed) << error.message;
    EXPECT_EQ(parsed->number, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberText,
    ::testing::Values(NumberCase{640.5, "640.5"}, NumberCase{360, "360.0"}, NumberCase{0, "0.0"},
                      NumberCase{-0.0, "-0.0"}, NumberCase{-12.25, "-12.25"},
                      NumberCase{0.1 + 0.2, "0.30000000000000004"}, NumberCase{1e21, "1e+21"},
                      NumberCase{1.5e-7, "1.5e-07"}, NumberCase{-1920, "-1920.0"},
                      NumberCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                      NumberCase{std::numeric_limits<double>::infinity(), "null"}));

TEST(JsonParse, ReadsNestedValuesAndKeepsEachValuesRawText) {
  auto [v, error] = appshell::json::parse(R"( {"a": [1, -2.5e3, "x\u00e9\ud83d\ude00"], "b": {"c": null, "d": true}} )");
  ASSERT_TRUE(v) << error.message;
  const Value* a = v->find("a");
  ASSERT_TRUE(a && a->is(Kind::Array));
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_EQ(a->items[1].number, -2500);
  EXPECT_EQ(a->items[2].string, "x\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->find("b")->raw, R"({"c": null, "d": true})");
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(JsonParse, RejectsWhatIsNotStrictJson) {
  const char* bad[] = {
      "",          "{",          "{\"a\":1,}", "[1 2]",      "01",       "1.",     "-",      ".5",
      "NaN",       "Infinity",   "'a'",        "{a:1}",      "\"\\x\"",  "\"\\ud800\"", "\"a\nb\"",
      "true false", "nul",       "1e999",      "{\"a\":1}}", "[",
  };
  for (const char* text : bad) {
    auto [v, error] = appshell::json::parse(text);
    EXPECT_FALSE(v) << "accepted: " << text;
    // Each refusal has to say where the text went wrong, even for empty input.
    EXPECT_NE(error.message.find("at byte"), std::string::npos) << text;
  }
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimitWithoutRecursingFurther) {
  // Exactly kMaxDepth levels still pass. The deep text is never closed either, so a message about
  // depth shows that the reader stopped at the limit and didn't run on to the end.
  std::string ok(appshell::json::kMaxDepth, '['), deep(100000, '[');
  ok += std::string(appshell::json::kMaxDepth, ']');
  EXPECT_TRUE(appshell::json::parse(ok).first);
  auto [v, error] = appshell::json::parse(deep);
  EXPECT_FALSE(v);
  EXPECT_NE(error.message.find("deeper"), std::string::npos);
}

TEST(JsonQuote, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(appshell::json::quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
}

}  // namespace
