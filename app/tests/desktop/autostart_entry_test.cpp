/*
 * Tests desktop-entry autostart against a temporary home. It covers the quoting of the Exec line,
 * where the entry file lives, enabling and disabling, and reading the started program back. It
 * also covers how autostart_entry_at_start treats an entry left by an earlier install. The
 * fixtures point HOME and XDG_CONFIG_HOME into a per-test directory and restore them afterwards.
 */
#include "desktop/plugins/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quav::desktop::plugins {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntry, ExecLineQuotesEveryArgument) {
  const std::vector<std::string> flags{"--flag1", "--flag2"};
  // Each argument is double-quoted. Inside the quotes, $, backtick and double quote are each
  // preceded by two backslashes, a backslash becomes four, and % is doubled. For example,
  // /x/100%/q becomes "/x/100%%/q".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/quav/quav-proxy", R"("/opt/quav/quav-proxy" "--flag1" "--flag2")"},
      {"/home/a b/quav-proxy", R"("/home/a b/quav-proxy" "--flag1" "--flag2")"},
      {"/x/$HOME/`id`/q", R"("/x/\\$HOME/\\`id\\`/q" "--flag1" "--flag2")"},
      {"/x/\"q\"", R"("/x/\\"q\\"" "--flag1" "--flag2")"},
      {"/x/back\\slash", R"("/x/back\\\\slash" "--flag1" "--flag2")"},
      {"/x/100%/q", R"("/x/100%%/q" "--flag1" "--flag2")"},
  };
  for (const auto& [program, line] : cases)
    EXPECT_EQ(desktop_exec_line(program, flags), line) << program;
}

class AutostartFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The random seed and the test name keep runs and tests apart, and remove_all clears whatever
    // an interrupted run left.
    root_ = fs::temp_directory_path() /
            ("autostart-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // An unset HOME is saved as an empty string.
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  fs::path root_;
  std::string saved_home_;
};

TEST_F(AutostartFiles, EnableWritesTheEntryAndDisableRemovesIt) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  const AutostartEntry entry("quav-proxy", "/opt/q/quav-proxy", {"--flag1", "--flag2"});
  const auto file = root_ / "config" / "autostart" / "quav-proxy.desktop";
  EXPECT_EQ(entry.file(), file);
  // Before enable, no file exists in the fresh config directory.
  EXPECT_FALSE(entry.is_enabled());

  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled());
  ASSERT_TRUE(entry.enable()); // enabling twice keeps one entry
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The file holds exactly contents(), once, even after the second enable.
  EXPECT_EQ(text.str(), entry.contents());
  EXPECT_NE(text.str().find("\nExec=\"/opt/q/quav-proxy\" \"--flag1\" \"--flag2\"\n"),
            std::string::npos);
  EXPECT_TRUE(text.str().starts_with("[Desktop Entry]\nType=Application\n"));

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_TRUE(entry.disable()); // disabling what is absent is no error
}

TEST_F(AutostartFiles, FallsBackToDotConfigWhenTheVariableIsUnsetOrRelative) {
  const AutostartEntry entry("quav-proxy", "/q", {});
  const auto expected = root_ / "home" / ".config" / "autostart" / "quav-proxy.desktop";
  ::unsetenv("XDG_CONFIG_HOME");
  // An unset XDG_CONFIG_HOME and a relative one both lead to HOME/.config.
  EXPECT_EQ(entry.file(), expected);
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(entry.file(), expected);
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(fs::exists(expected));
}

// What a launcher reads from the entry (GLib's key file and argument splitting) is the path
// written.
TEST_F(AutostartFiles, StartedProgramIsReadBackAsALauncherReadsIt) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  // With no entry written, there is no program to read back.
  EXPECT_EQ(AutostartEntry("quav-proxy", "/q", {}).started_program(), std::nullopt);
  // The paths contain spaces, shell characters, quotes, backslashes and percent signs, including a
  // literal %%f; each must come back unchanged.
  for (const char* program : {"/opt/q/quav-proxy", "/home/a b/q", "/x/$HOME/`id`/q", "/x/\"q\"",
                              "/x/back\\slash", "/x/100%/q", "/x/%%f/q"}) {
    const AutostartEntry entry("quav-proxy", program, {"--flag1", "--flag2"});
    ASSERT_TRUE(entry.enable());
    // Each enable overwrites the same file, so each check reads the entry just written.
    EXPECT_EQ(entry.started_program(), fs::path(program));
  }
}

// An install: <base>/current -> quav-proxy-0.4.0-abc, the program running from that tree.
class AutostartAtStart : public AutostartFiles {
protected:
  void SetUp() override {
    AutostartFiles::SetUp();
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The link is relative, so current resolves to the versioned tree beside it.
    base_ = root_ / "share" / "quav-proxy";
    fs::create_directories(base_ / "quav-proxy-0.4.0-abc");
    // The program file only has to exist, so it is left empty.
    std::ofstream(base_ / "quav-proxy-0.4.0-abc" / "quav-proxy") << "";
    fs::create_directory_symlink("quav-proxy-0.4.0-abc", base_ / "current");
  }
  fs::path running() const { return base_ / "quav-proxy-0.4.0-abc" / "quav-proxy"; }
  fs::path entry_file() const { return root_ / "config" / "autostart" / "quav-proxy.desktop"; }
  std::string entry_text() const {
    std::stringstream text;
    text << std::ifstream(entry_file()).rdbuf();
    return text.str();
  }

  fs::path base_;
};

TEST_F(AutostartAtStart, AnInstalledProgramIsNamedThroughTheLink) {
  const auto entry = autostart_entry_at_start("quav-proxy", running(), {"--flag1", "--flag2"});
  EXPECT_FALSE(entry.is_enabled()); // nothing is enabled at start
  ASSERT_TRUE(entry.enable());
  // The entry holds the path through the link, not the running tree's own path.
  EXPECT_EQ(entry.started_program(), base_ / "current" / "quav-proxy");

  // Outside an install the program's own path is all there is.
  const auto loose = autostart_entry_at_start("quav-proxy", root_ / "build" / "quav-proxy", {});
  // Only the program path is quoted here, because no flags were given.
  EXPECT_NE(loose.contents().find("Exec=\"" + (root_ / "build" / "quav-proxy").string() + "\"\n"),
            std::string::npos);
}

TEST_F(AutostartAtStart, OnlyAnEnabledEntryIntoAVersionedTreeOfThisInstallIsRewritten) {
  const std::vector<std::string> flags{"--flag1", "--flag2"};
  // The expected entry after a rewrite: the same flags, with the program started through current.
  const auto rewritten =
      AutostartEntry("quav-proxy", base_ / "current" / "quav-proxy", flags).contents();
  // The 0.3.9 tree is never created on disk, so the rewrite depends on where the path sits in the
  // install, not on the file existing.
  const std::pair<fs::path, bool> cases[] = {
      {base_ / "quav-proxy-0.3.9" / "quav-proxy", true},     // the tree an update removed
      {base_ / "quav-proxy-0.4.0-abc" / "quav-proxy", true}, // the running tree
      {base_ / "current" / "quav-proxy", false},             // already through the link
      {root_ / "opt" / "quav-proxy" / "quav-proxy", false},  // another copy's entry
  };
  for (const auto& [started, rewrite] : cases) {
    const AutostartEntry earlier("quav-proxy", started, flags);
    ASSERT_TRUE(earlier.enable());
    // The returned entry is discarded; only the file left behind is checked.
    autostart_entry_at_start("quav-proxy", running(), flags);
    EXPECT_EQ(entry_text(), rewrite ? rewritten : earlier.contents()) << started;
  }

  // An entry for another program still removes this file, because the file's path comes from the
  // name alone.
  ASSERT_TRUE(AutostartEntry("quav-proxy", "/q", flags).disable());
  autostart_entry_at_start("quav-proxy", running(), flags);
  EXPECT_FALSE(fs::exists(entry_file())); // a disabled entry stays disabled
}

TEST_F(AutostartFiles, EnableFailsWhenTheDirectoryCannotBeMade) {
  // A regular file where the config directory would be makes creating the autostart directory
  // under it fail.
  std::ofstream(root_ / "blocker") << "a file where a directory should be";
  ::setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
  const AutostartEntry entry("quav-proxy", "/q", {});
  EXPECT_FALSE(entry.enable());
  EXPECT_FALSE(entry.is_enabled());
}

} // namespace
} // namespace quav::desktop::plugins
