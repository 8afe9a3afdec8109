// The choices kept between runs (settings.ini) and the login entry, in a
// folder of the test's own.
#include "desktop/choices.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "desktop/autostart.h"

namespace {

using appshell::Choices;

// What reading found, as the cases below look at it: the choices (the
// defaults when they cannot be read) and why not ("" when read).
struct ReadBack {
  Choices choices;
  std::string problem;
};
// Folds both outcomes into one value, so a test can compare the choices and the reason without
// taking the result apart.
ReadBack read_choices(const std::string& path) {
  const appshell::Result<Choices> read = appshell::read_choices(path);
  if (const appshell::Error* error = appshell::error_of(read)) return {Choices{}, error->message};
  return {std::get<Choices>(read), ""};
}

// Why a write or removal failed, or "" when it was done.
std::string why(const appshell::Result<>& done) { return done ? done->message : ""; }

// A temporary folder, named in XDG_CONFIG_HOME while the fixture lives.
class ConfigHome : public ::testing::Test {
 protected:
  // Points the configuration folder at a fresh temporary one, so the paths the program works out
  // lead there and not to the settings of whoever runs the tests.
  void SetUp() override {
    char pattern[] = "/tmp/glowhalo-choices-XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern), nullptr);
    home_ = pattern;
    const char* old = g_getenv("XDG_CONFIG_HOME");
    // Empty stands for "was not set", and TearDown() then unsets the variable.
    old_ = old ? old : "";
    g_setenv("XDG_CONFIG_HOME", home_.c_str(), TRUE);
  }
  void TearDown() override {
    if (old_.empty()) g_unsetenv("XDG_CONFIG_HOME");
    else g_setenv("XDG_CONFIG_HOME", old_.c_str(), TRUE);
    g_spawn_command_line_sync(("rm -rf " + home_).c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  static std::string read_file(const std::string& path) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return "<none>";
    std::string result(text, length);
    g_free(text);
    return result;
  }
  // Creates the folders on the way, as the program's own has not been made yet in a new home. The
  // size is passed along, so text with NUL bytes is written whole.
  static void write(const std::string& path, const std::string& text) {
    gchar* folder = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
  }

  std::string home_, old_;
};

TEST_F(ConfigHome, TheFileIsInTheConfigFolderAndARelativeOneIsIgnored) {
  EXPECT_EQ(appshell::choices_path(), home_ + "/glowhalo/settings.ini");
  EXPECT_EQ(appshell::autostart_path("app.zeb.glowhalo"), home_ + "/autostart/app.zeb.glowhalo.desktop");
  // A relative path must be passed over in favour of .config under the home folder. TearDown()
  // puts the variable back.
  g_setenv("XDG_CONFIG_HOME", "relative/config", TRUE);
  const std::string home = g_getenv("HOME") ? g_getenv("HOME") : g_get_home_dir();
  EXPECT_EQ(appshell::choices_path(), home + "/.config/glowhalo/settings.ini");
}

// A missing file is the normal state of a first run, so it has to give the defaults with no
// problem reported, unlike a damaged one.
TEST_F(ConfigHome, NothingChosenYetGivesTheDefaultsQuietly) {
  const auto read = read_choices(appshell::choices_path());
  EXPECT_EQ(read.choices, Choices{});
  EXPECT_EQ(read.problem, "");
  EXPECT_FALSE(Choices{}.camera_mode);
}

TEST_F(ConfigHome, ChoicesWrittenAreReadBackAndSurviveAStore) {
  const std::string path = appshell::choices_path();
  // Ends on true, which is not the default, so the store created next can show that it really read
  // the file.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    ASSERT_EQ(why(appshell::write_choices(path, Choices{.camera_mode = on})), "");
    const auto read = read_choices(path);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.choices.camera_mode, on);
  }
  // A store reads it, and writes the changed choice for the next run.
  appshell::ChoiceStore store(path);
  EXPECT_TRUE(store.choices().camera_mode);
  // Has to be on disk when the call returns: the next line reads the file while the store still
  // exists, and the one after that opens a second store.
  store.set_camera_mode(false);
  EXPECT_FALSE(read_choices(path).choices.camera_mode);
  EXPECT_FALSE(appshell::ChoiceStore(path).choices().camera_mode);
}

TEST_F(ConfigHome, ADamagedFileGivesTheDefaultsAndIsLeftUntilAChoiceChanges) {
  const std::string path = appshell::choices_path();
  // The fourth text gives its length, 10, so that its two NUL bytes are included. The last one
  // holds a valid setting followed by bytes that are not UTF-8: the file is refused as a whole and
  // its true is not taken over.
  const std::string damaged[] = {
      "camera-mode=true\n",                     // no group
      "[GlowHalo]\ncamera-mode=maybe\n",        // not a boolean
      "[GlowHalo\ncamera-mode=true\n",          // a broken group line
      std::string("\x89PNG\r\n\x1a\n\0\0", 10),  // not text at all
      "[GlowHalo]\ncamera-mode=true\n\xff\xfe\n",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    write(path, text);
    const auto read = read_choices(path);
    EXPECT_EQ(read.choices, Choices{});
    EXPECT_NE(read.problem.find(path), std::string::npos) << read.problem;
    // Opening a store on a damaged file must not write to it; only set_camera_mode() replaces it,
    // after which it reads without a problem.
    appshell::ChoiceStore store(path);
    EXPECT_EQ(store.choices(), Choices{});
    EXPECT_EQ(read_file(path), text) << "the damaged file was overwritten before any choice changed";
    store.set_camera_mode(true);
    EXPECT_TRUE(read_choices(path).choices.camera_mode);
    EXPECT_EQ(read_choices(path).problem, "");
  }
}

TEST_F(ConfigHome, AnUnreadableFileGivesTheDefaults) {
  const std::string path = appshell::choices_path();
  // A folder where the file should be: unreadable even for root.
  ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0700), 0);
  const auto read = read_choices(path);
  EXPECT_EQ(read.choices, Choices{});
  EXPECT_NE(read.problem, "");
  // Nor can it be written: the choice holds for the run all the same.
  EXPECT_NE(why(appshell::write_choices(path, Choices{.camera_mode = true})), "");
  appshell::ChoiceStore store(path);
  // The write behind this cannot succeed, since a folder has the file's name, yet the store must
  // keep the new value in memory.
  store.set_camera_mode(true);
  EXPECT_TRUE(store.choices().camera_mode);
}

TEST_F(ConfigHome, UnknownKeysAndGroupsAreNoDamage) {
  const std::string path = appshell::choices_path();
  // Holds a foreign group and a key the program does not read; neither may turn the file into a
  // damaged one or hide the setting beside them.
  write(path, "# a note\n[Other]\nx=1\n[GlowHalo]\ncamera-mode=true\nlater-choice=3\n");
  const auto read = read_choices(path);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.choices.camera_mode);
}

// ---- the login entry ----

// The argument vector a desktop runs for an entry's Exec line.
std::vector<std::string> exec_argv(const std::string& entry) {
  // Undoes two layers in turn: the key file's own escapes, through g_key_file_get_string, and then
  // the quoting of the command line. Any failure leaves the vector empty, which then fails the
  // comparison. Percent signs stay doubled.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> result;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr))
      for (gchar** a = argv; *a; ++a) result.emplace_back(*a);
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return result;
}

TEST_F(ConfigHome, TheLoginEntryRunsTheProgramByItsPathWithTheCameraChoice) {
  struct Case {
    std::string program;
    bool when_camera;
  };
  // The paths hold blanks, both kinds of quote, a dollar sign, a backslash and a percent sign,
  // each of which would change the command if it were written unescaped.
  const Case cases[] = {
      {"/usr/bin/glowhalo", false},
      {"/usr/bin/glowhalo", true},
      {"/home/a user/build dir/glowhalo", true},
      {"/opt/it's \"quoted\"/$HOME/back\\slash/glowhalo", false},
      {"/opt/100%/glowhalo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const appshell::AutostartEntry entry{.identifier = "test.glowhalo",
                                         .name = "GlowHalo",
                                         .description = "A ring light",
                                         .program = c.program,
                                         .when_camera = c.when_camera};
    std::vector<std::string> expected{c.program};
    if (c.when_camera) expected.emplace_back("--when-camera");
    // "/opt/100%/glowhalo" arrives here as "/opt/100%%/glowhalo". The loop below drops one sign of
    // each pair and searches on after the one it kept, so "%%%%" becomes "%%" and not a single
    // sign.
    std::vector<std::string> argv = exec_argv(appshell::autostart_entry_text(entry));
    // The specification's field codes: a literal % is written twice.
    for (std::string& arg : argv)
      for (std::size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
    EXPECT_EQ(argv, expected);

    // Every round writes to the same identifier, so later cases also show that an existing entry
    // can be replaced.
    ASSERT_EQ(why(appshell::write_autostart(entry)), "");
    const std::string path = appshell::autostart_path("test.glowhalo");
    EXPECT_TRUE(appshell::autostart_enabled("test.glowhalo"));
    gchar* out = nullptr;
    gint status = -1;
    // The validator is used only where it is installed; without it the rest of the test still
    // runs. It has to exit successfully and print nothing, so a mere warning on its output fails
    // as well.
    if (gchar* validate = g_find_program_in_path("desktop-file-validate")) {
      g_free(validate);
      const std::string command = "desktop-file-validate '" + path + "'";
      ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
      EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out;
      EXPECT_STREQ(out, "") << out;
      g_free(out);
    }
  }
  EXPECT_EQ(why(appshell::remove_autostart("test.glowhalo")), "");
  EXPECT_FALSE(appshell::autostart_enabled("test.glowhalo"));
  EXPECT_EQ(why(appshell::remove_autostart("test.glowhalo")), "") << "removing what is not there is done";
}

TEST_F(ConfigHome, ALoginEntryThatCannotBeWrittenSaysWhy) {
  // A file where the autostart folder should be.
  write(home_ + "/autostart", "not a folder");
  const appshell::AutostartEntry entry{
      .identifier = "test.glowhalo", .name = "GlowHalo", .description = "A ring light", .program = "/bin/true"};
  EXPECT_NE(why(appshell::write_autostart(entry)), "");
  EXPECT_FALSE(appshell::autostart_enabled("test.glowhalo"));
}

TEST(RunningProgram, IsThisTestByItsAbsolutePath) {
  const std::string program = appshell::running_program();
  ASSERT_TRUE(g_path_is_absolute(program.c_str())) << program;
  // Depends on the name of the test executable: it, or its folder, has to contain "desktop_test",
  // so renaming the target means changing this too.
  EXPECT_NE(program.find("desktop_test"), std::string::npos) << program;
}

}  // namespace
