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
    root_ = fs::temp_directory_path() /
            ("autostart-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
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
  EXPECT_FALSE(entry.is_enabled());

  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled());
  ASSERT_TRUE(entry.enable()); // enabling twice keeps one entry
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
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
  EXPECT_EQ(entry.file(), expected);
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(entry.file(), expected);
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(fs::exists(expected));
}

TEST_F(AutostartFiles, EnableFailsWhenTheDirectoryCannotBeMade) {
  std::ofstream(root_ / "blocker") << "a file where a directory should be";
  ::setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
  const AutostartEntry entry("quav-proxy", "/q", {});
  EXPECT_FALSE(entry.enable());
  EXPECT_FALSE(entry.is_enabled());
}

} // namespace
} // namespace quav::desktop::plugins
