// The macOS module against the simulated Objective-C runtime and its fake AppKit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/macos.h"
#include "objc_sim_control.h"

namespace {

using glowhalo::ScreenPoint;
namespace macos = glowhalo::macos;

// Runs the macOS module against the simulated runtime and checks both what it returns and the
// exact messages it sends. MacosTest resets the fake AppKit before each test, the test sets the
// screens and pointer, calls the module, and then compares results and the message log. TearDown
// turns recorded violations into failures, so a right answer reached through a wrong message still
// fails. The FreshProcess tests leave that fixture out and call reset inside the child process,
// because a reset clears the simulator's state but not the lookup slots the module keeps.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// Every test starts from a fresh fake AppKit and ends with no message that a
// real Mac would have raised on or misread (wrong signature or entry, unknown
// selector, index out of range, stale object).
class MacosTest : public ::testing::Test {
protected:
    void SetUp() override { objc_sim::reset(); }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT has ended the test body, so misuse of the
        // runtime is reported beside the first failure.
        const auto violations = objc_sim::violations();
        EXPECT_TRUE(violations.empty()) << "the runtime was misused:" << joined(violations);
    }
};

// Lookup slots are process-wide, so what depends on empty slots runs in a
// fresh copy of this executable ("threadsafe" death tests re-execute it).
class FreshProcess : public ::testing::Test {
protected:
    // GoogleTest saves its flags before each test and restores them afterwards, so the style set
    // here does not carry over to other tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---------------------------------------------------------------- position

const objc_sim::Screen primary{{0, 0, 1440, 900}, 2.0};

struct PositionCase {
    const char* name;
    std::vector<objc_sim::Screen> screens;  // AppKit's list, primary first
    double mouse_x;                         // AppKit's global coordinates, y upward
    double mouse_y;
    ScreenPoint expected;                   // top-left origin, y downward
};

// x passes through unchanged and y becomes the primary screen's height minus AppKit's y: 900 -
// 539.75 gives 360.25, and 900 - 1500 gives -600 for a pointer above the primary. The rows with a
// taller second screen would show a wrong height: with 1200 instead of 900, the last row would
// give 300 rather than 0.
const PositionCase position_cases[] = {
    {"TopLeftOfPrimaryIsOrigin", {primary}, 0, 900, {0, 0}},
    {"BottomEdgeGivesPrimaryHeight", {primary}, 700, 0, {700, 900}},
    {"BackingScaleOfTwoChangesNothing", {{{0, 0, 800, 600}, 2.0}}, 400, 300, {400, 300}},
    {"BackingScaleOfThreeChangesNothing", {{{0, 0, 800, 600}, 3.0}}, 100, 500, {100, 100}},
    {"FractionsComeThroughUnrounded", {primary}, 640.5, 539.75, {640.5, 360.25}},
    {"TinyFractionsSurvive", {primary}, 0.0078125, 899.9921875, {0.0078125, 0.0078125}},
    {"ScreenLeftOfPrimaryGivesNegativeX", {primary, {{-1920, 0, 1920, 1080}, 1.0}}, -1000.5, 500, {-1000.5, 400}},
    {"ScreenAbovePrimaryGivesNegativeY", {primary, {{0, 900, 1440, 900}, 2.0}}, 100, 1500, {100, -600}},
    // The taller secondary screen must not lend its height: y is 900 - (-100).
    {"ScreenRightOfPrimaryGivesXBeyondWidth", {primary, {{1440, -180, 1920, 1080}, 1.0}}, 2000, -100, {2000, 1000}},
    {"ScreenBelowPrimaryGivesYBeyondHeight", {primary, {{0, -1080, 1920, 1080}, 1.0}}, 300, -540, {300, 1440}},
    {"PrimaryRightEdgeIsItsWidth", {primary, {{1440, 0, 1920, 1200}, 1.0}}, 1440, 900, {1440, 0}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PositionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.name; }

class Position : public MacosTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Position, IsInPointsFromPrimaryTopLeft) {
    const PositionCase& c = GetParam();
    objc_sim::set_screens(c.screens);
    objc_sim::set_mouse_location(c.mouse_x, c.mouse_y);

    const macos::MousePosition position = macos::get_global_mouse_position();

    // This is an ASSERT because the lines below dereference the point.
    ASSERT_TRUE(position.point.has_value()) << position.error;
    EXPECT_TRUE(position.error.empty());
    // Exact comparison of doubles works here because the fractions in the table are sums of powers
    // of two (0.0078125 is 1/128), so the subtraction has no rounding error. New rows should keep
    // to such values.
    EXPECT_EQ(position.point->x, c.expected.x);
    EXPECT_EQ(position.point->y, c.expected.y);
}

// The row's name becomes part of the test's name, so it must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Position, ::testing::ValuesIn(position_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacosTest, PositionSendsItsMessagesInOrderWithExactTypes) {
    objc_sim::set_mouse_location(10, 20);

    macos::get_global_mouse_position();

    // The pointer is read before the screens; the 32-byte frame comes through
    // the struct-return entry; the index is an unsigned machine word; nothing
    // asks for the backing scale factor.
    const std::vector<std::string> expected = {
        "[NSEvent mouseLocation]",
        "[NSScreen screens]",
        "[screens count]",
        "[screens objectAtIndex:(u64)0]",
        "[screen#0 frame] stret",
    };
    // The whole log is compared, so one message too many fails as surely as a missing or reordered
    // one. Setting the pointer position above leaves no entry of its own.
    EXPECT_EQ(objc_sim::message_log(), expected);
}

TEST_F(MacosTest, PrimaryHeightIsReadAfreshOnEveryCall) {
    objc_sim::set_mouse_location(5, 100);
    // The default screen is 900 high, so 900 - 100 gives 800.
    EXPECT_EQ(macos::get_global_mouse_position().point->y, 800);

    // The resolution changes; the old list and screen objects are gone.
    objc_sim::set_screens({{{0, 0, 1920, 1200}, 1.0}});
    const macos::MousePosition after = macos::get_global_mouse_position();

    ASSERT_TRUE(after.point.has_value()) << after.error;
    // The pointer has not moved, so only the new height changes the result: 1200 - 100 gives 1100.
    // A height kept from the first call would give 800 again.
    EXPECT_EQ(after.point->y, 1100);
}

// ---------------------------------------------------------------- no screen

struct NoScreenCase {
    const char* name;
    bool list_is_nil;
    std::vector<std::string> expected_log;
};

// The two logs differ only in who receives count: a real list object or nil. Both must stop there.
const NoScreenCase no_screen_cases[] = {
    {"EmptyList", false, {"[NSEvent mouseLocation]", "[NSScreen screens]", "[screens count]"}},
    // Messages to nil answer zero, so a nil list also counts as empty.
    {"NilList", true, {"[NSEvent mouseLocation]", "[NSScreen screens]", "[nil count]"}},
};

void PrintTo(const NoScreenCase& c, std::ostream* out) { *out << c.name; }

class NoScreen : public MacosTest, public ::testing::WithParamInterface<NoScreenCase> {};

TEST_P(NoScreen, GivesAnErrorAndNeverIndexesTheList) {
    const NoScreenCase& c = GetParam();
    if (c.list_is_nil) {
        objc_sim::set_screens_nil();
    } else {
        objc_sim::set_screens({});
    }
    // The pointer is known in this case, which shows that a position is withheld for want of a
    // screen and not for want of a pointer.
    objc_sim::set_mouse_location(10, 20);

    const macos::MousePosition position = macos::get_global_mouse_position();

    EXPECT_FALSE(position.point.has_value());
    EXPECT_EQ(position.error, "no screen attached: the list of screens is empty");
    EXPECT_EQ(objc_sim::message_log(), c.expected_log);  // no objectAtIndex:, no frame
}

INSTANTIATE_TEST_SUITE_P(Cases, NoScreen, ::testing::ValuesIn(no_screen_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacosTest, PositionRecoversWhenAScreenIsAttachedAgain) {
    objc_sim::set_screens({});
    EXPECT_FALSE(macos::get_global_mouse_position().point.has_value());

    // The failure must not stick: with a screen back, the next call measures again, and 900 - 880
    // gives 20.
    objc_sim::set_screens({primary});
    objc_sim::set_mouse_location(30, 880);
    const macos::MousePosition position = macos::get_global_mouse_position();

    ASSERT_TRUE(position.point.has_value()) << position.error;
    EXPECT_EQ(position.point->x, 30);
    EXPECT_EQ(position.point->y, 20);
}

// ---------------------------------------------------------------- capture

TEST_F(MacosTest, CaptureExclusionSetsSharingNoneThenShadowNo) {
    void* window = objc_sim::make_window();
    // These two checks fix the starting values, so that the zeros found at the end prove a change.
    // Reading the window's state sends no message, or the log compared below would hold more than
    // two.
    ASSERT_EQ(objc_sim::window_state(window).sharing_type, 1u);
    ASSERT_EQ(objc_sim::window_state(window).has_shadow, 1);

    macos::exclude_from_capture(window);
    macos::disable_window_shadow(window);

    const std::vector<std::string> expected = {
        "[window#0 setSharingType:(u64)0]",
        "[window#0 setHasShadow:(schar)0]",
    };
    EXPECT_EQ(objc_sim::message_log(), expected);
    const objc_sim::WindowState state = objc_sim::window_state(window);
    EXPECT_EQ(state.sharing_type, 0u);
    EXPECT_EQ(state.has_shadow, 0);
    // The counts catch a setter that reaches the window twice, which the final values alone would
    // not show.
    EXPECT_EQ(state.sharing_type_sets, 1);
    EXPECT_EQ(state.has_shadow_sets, 1);
}

// ---------------------------------------------------------------- fresh process

TEST_F(FreshProcess, EachClassAndSelectorIsLookedUpOnce) {
    // The child reports in two ways: its exit status is 0 only without violations, and its stderr
    // carries the lookup counts. The pattern is anchored at both ends, so a count of 2 or a lookup
    // of another name, such as backingScaleFactor, fails. In a process where an earlier test had
    // filled the slots, the counts after a reset would be missing instead of 1.
    EXPECT_EXIT(
        {
            objc_sim::reset();
            void* window = objc_sim::make_window();
            for (int i = 0; i < 200; ++i) {
                objc_sim::set_mouse_location(i, i);
                macos::get_global_mouse_position();
            }
            for (int i = 0; i < 3; ++i) {
                macos::exclude_from_capture(window);
                macos::disable_window_shadow(window);
            }
            std::fputs(objc_sim::lookups().c_str(), stderr);
            std::exit(objc_sim::violations().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^objc_getClass NSEvent=1 NSScreen=1; sel_registerName count=1 frame=1 mouseLocation=1 objectAtIndex:=1 "
        "screens=1 setHasShadow:=1 setSharingType:=1$");
}

struct MissingClassCase {
    const char* name;
    const char* message;
};

void PrintTo(const MissingClassCase& c, std::ostream* out) { *out << c.name; }

// This builds on FreshProcess because a class already held in a lookup slot would hide that it is
// now missing.
class MissingClass : public FreshProcess, public ::testing::WithParamInterface<MissingClassCase> {};

TEST_P(MissingClass, EndsTheProcessWithStatus101AndItsMessage) {
    const MissingClassCase& c = GetParam();
    // If the call returned, the child would write the marker text and exit with 0, failing both
    // the status and the pattern. The pattern also allows nothing on stderr besides the message
    // and its newline.
    EXPECT_EXIT(
        {
            objc_sim::reset();
            objc_sim::set_class_missing(c.name);
            macos::get_global_mouse_position();
            std::fputs("get_global_mouse_position returned", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), std::string("^") + c.message + "\n$");
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingClass,
                         ::testing::Values(MissingClassCase{"NSEvent", "Class with name NSEvent could not be found"},
                                           MissingClassCase{"NSScreen", "Class with name NSScreen could not be found"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
