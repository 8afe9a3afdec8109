#include "core/workarounds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using appshell::kWorkarounds;
using appshell::parse_workaround_switches;
using appshell::Workaround;

struct SwitchCase {
  const char* text;
  std::vector<Workaround> off;
  std::vector<std::string> unknown;
};

// What GLOWHALO_WORKAROUNDS turns off, and what it names that is not there.
TEST(WorkaroundSwitches, ReadsTheListAndKeepsWhatItDoesNotKnow) {
  const SwitchCase cases[] = {
      {"", {}, {}},
      {"  , ,", {}, {}},
      {"-frame-memory", {Workaround::frame_memory}, {}},
      {"-memory-pressure,-interpreted-javascript",
       {Workaround::memory_pressure, Workaround::interpreted_javascript},
       {}},
      {" -cpu-painting \t -memory-pressure ", {Workaround::cpu_painting, Workaround::memory_pressure}, {}},
      // Only a leading minus turns one off; a bare or misspelt name is
      // reported, not guessed at.
      {"frame-memory,-frame-memorys,-,--frame-memory", {}, {"frame-memory", "-frame-memorys", "-", "--frame-memory"}},
      {"-FRAME-MEMORY", {}, {"-FRAME-MEMORY"}},
      {"-xwayland-shape-keeper,-nope", {Workaround::xwayland_shape_keeper}, {"-nope"}},
      // Two names with one beginning: each is whole, and the beginning alone is no name.
      {"-xwayland-resize-after-map -xwayland", {Workaround::xwayland_resize_after_map}, {"-xwayland"}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto switches = parse_workaround_switches(c.text);
    for (const auto& info : kWorkarounds) {
      const bool expected_off = std::find(c.off.begin(), c.off.end(), info.id) != c.off.end();
      EXPECT_EQ(switches.off.test(std::size_t(info.id)), expected_off) << info.name;
    }
    EXPECT_EQ(switches.unknown, c.unknown);
  }
}

TEST(WorkaroundSwitches, AllTurnsEveryOneOffAndNamesAreUnique) {
  EXPECT_TRUE(parse_workaround_switches("-all").off.all());
  for (std::size_t i = 0; i < kWorkarounds.size(); ++i)
    for (std::size_t j = i + 1; j < kWorkarounds.size(); ++j) EXPECT_NE(kWorkarounds[i].name, kWorkarounds[j].name);
}

TEST(WorkaroundSwitches, SetSwitchesDecideWhatIsOn) {
  appshell::set_workaround_switches(parse_workaround_switches("-frame-memory"));
  EXPECT_FALSE(appshell::workaround_on(Workaround::frame_memory));
  EXPECT_TRUE(appshell::workaround_on(Workaround::cpu_painting));
  appshell::set_workaround_switches({});
  EXPECT_TRUE(appshell::workaround_on(Workaround::frame_memory));
}

}  // namespace
