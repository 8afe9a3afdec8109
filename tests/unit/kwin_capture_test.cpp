// The parts of keeping the ring out of screen capture on KWin that need no
// KWin: reading its version, filling in the script, taking its reports.
// The script in a running KWin is tests/e2e/kwin-capture.test.mjs's.
#include "gtk/kwin_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/assets.h"

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function with internal linkage, and the program wouldn't link.
std::span<const appshell::EmbeddedAsset> glowhalo_kwin_scripts();

namespace {

using appshell::KWinVersion;

// An empty version means that the text must not parse. The two flags default to false, so a row
// names them only where they matter.
struct VersionCase {
  const char* info;
  std::optional<KWinVersion> version;
  bool excludes = false, screenshots = false;
};

TEST(KWinCapture, VersionFromSupportInformation) {
  const VersionCase cases[] = {
      {"KWin Support Information:\n\nVersion\n=======\nKWin version: 6.7.4\nQt Version: 6.10.1\n", KWinVersion{6, 7, 4},
       true, true},
      {"KWin version: 5.27.5\n", KWinVersion{5, 27, 5}},
      {"KWin version: 6.3.6\n", KWinVersion{6, 3, 6}},
      {"KWin version: 6.5.90\n", KWinVersion{6, 5, 90}},  // a 6.6 beta still lacks it
      {"KWin version: 6.6.0\n", KWinVersion{6, 6, 0}, true, false},
      {"KWin version: 6.6\n", KWinVersion{6, 6, 0}, true, false},
      {"KWin version: 7.0.1", KWinVersion{7, 0, 1}, true, true},
      // Not the version line: elsewhere in a line, without a minor
      // version, without digits, missing.
      {"Compositing: KWin version: 6.7.4\n", std::nullopt},
      {"KWin version: 6\n", std::nullopt},
      {"KWin version: six\n", std::nullopt},
      {"KWin version:6.7.4\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.info);
    const std::optional<KWinVersion> got = appshell::parse_kwin_version(c.info);
    // Both sides must agree on having a version before either is dereferenced; the rows where
    // neither has one stop at the next line.
    ASSERT_EQ(got.has_value(), c.version.has_value());
    if (!got) continue;
    // Comparing as text also shows that a missing patch number counts as 0: 6.6 must read the same
    // as 6.6.0.
    EXPECT_EQ(got->text(), c.version->text());
    EXPECT_EQ(appshell::kwin_can_exclude(*got), c.excludes);
    // The two abilities have separate thresholds: 6.6.0 can keep a window out of capture but not
    // out of screenshots, while 6.7.4 does both.
    EXPECT_EQ(appshell::kwin_screenshots_exclude(*got), c.screenshots);
  }
}

TEST(KWinCapture, TheShippedScriptWithThisProcessFilledIn) {
  const appshell::EmbeddedAsset* asset = appshell::find_asset(glowhalo_kwin_scripts(), "/kwin-capture.js");
  ASSERT_NE(asset, nullptr);
  const std::optional<std::string> script = appshell::inflate(*asset);
  ASSERT_TRUE(script);
  const std::string filled = appshell::fill_kwin_script(
      *script, {.pid = 4242,
                .service = ":1.42",
                .path = appshell::capture_report_path("app.zeb.glowhalo"),
                .interface = appshell::capture_report_interface("app.zeb.glowhalo")});
  // The placeholders share this prefix, so one left unfilled in the shipped script fails here,
  // including one added to the script later without a value.
  EXPECT_EQ(filled.find("GLOWHALO_"), std::string::npos) << filled;
  EXPECT_NE(filled.find("const glowhaloPid = 4242;"), std::string::npos);
  EXPECT_NE(filled.find("const reportService = \":1.42\";"), std::string::npos);
  EXPECT_NE(filled.find("const reportPath = \"/app/zeb/glowhalo/CaptureExclusion\";"), std::string::npos);
  EXPECT_NE(filled.find("const reportInterface = \"app.zeb.glowhalo.CaptureExclusion\";"), std::string::npos);
  // It matches the process and the window class both, flags and reports.
  EXPECT_NE(filled.find("window.pid === glowhaloPid"), std::string::npos);
  EXPECT_NE(filled.find("window.excludeFromCapture = true"), std::string::npos);
  EXPECT_NE(filled.find("workspace.windowAdded.connect(keepOutOfCapture)"), std::string::npos);
}

// Text values are written as quoted, escaped strings, so the quotes in this service name can't end
// the string and turn the rest into code. The pid goes in as a bare number. GLOWHALO_PIDS and
// xGLOWHALO_PATH merely contain a placeholder's name and must stay as they are.
TEST(KWinCapture, FilledValuesStayStringsAndOnlyWholeNamesAreFilled) {
  const std::string filled = appshell::fill_kwin_script(
      "a = GLOWHALO_SERVICE; b = GLOWHALO_PIDS; c = GLOWHALO_PID; d = xGLOWHALO_PATH;",
      {.pid = 7, .service = "\"; workspace.windowList().forEach(x => x.excludeFromCapture = true); \"",
       .path = "/p", .interface = "i"});
  EXPECT_EQ(filled,
            "a = \"\\\"; workspace.windowList().forEach(x => x.excludeFromCapture = true); \\\"\"; "
            "b = GLOWHALO_PIDS; c = 7; d = xGLOWHALO_PATH;");
}

// An empty answer means that the report is accepted; anything else is the reason for refusing it.
// The sender comes first and KWin's own bus name second. Two empty names are equal and must still
// be refused, so a plain comparison isn't enough.
TEST(KWinCapture, ReportsAreTakenFromKWinAlone) {
  // g_variant_new returns a floating reference. Sinking it makes the test the owner, so one value
  // can be used for several calls and released once at the end.
  GVariant* good = g_variant_ref_sink(g_variant_new("(sb)", "{0a1b}", TRUE));
  GVariant* wrong_type = g_variant_ref_sink(g_variant_new("(s)", "{0a1b}"));
  EXPECT_EQ(appshell::check_capture_report(":1.7", ":1.7", good), "");
  EXPECT_NE(appshell::check_capture_report(":1.8", ":1.7", good), "");  // another program
  EXPECT_NE(appshell::check_capture_report(":1.7", "", good), "");      // KWin not known
  EXPECT_NE(appshell::check_capture_report("", "", good), "");
  EXPECT_NE(appshell::check_capture_report(":1.7", ":1.7", wrong_type), "");
  EXPECT_NE(appshell::check_capture_report(":1.7", ":1.7", nullptr), "");
  g_variant_unref(good);
  g_variant_unref(wrong_type);
}

}  // namespace
