// Installing into a base directory as its owner. Directory permissions do not stop root, so
// when the test runs as root the install runs in a child process as the user "nobody".
#include "desktop/updater/install.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace quav::desktop::updater {
namespace {
namespace fs = std::filesystem;
using test::run;
using test::ScratchDir;
using test::write_file;

constexpr uid_t nobody = 65534;

void make_program(const fs::path& tree) {
  write_file(tree / "quav-proxy", "#!/bin/sh\n");
  fs::permissions(tree / "quav-proxy", fs::perms::owner_exec, fs::perm_options::add);
}

// Runs `work` as the base directory's owner; its result is the child's exit status.
bool as_owner(const fs::path& base, const std::function<bool()>& work) {
  if (::geteuid() != 0)
    return work();
  run("chown -R " + std::to_string(nobody) + ":" + std::to_string(nobody) + " " + base.string());
  pid_t child = ::fork();
  if (child == 0) {
    bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                   ::setresuid(nobody, nobody, nobody) == 0;
    ::_exit(dropped && work() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(directory))
    names.insert(item.path().filename().string());
  return names;
}

struct ReadOnlyCase {
  const char* name;
  bool package_holds_program;
  bool installed;
  friend void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }
};

class ReadOnlyDirectories : public testing::TestWithParam<ReadOnlyCase> {};

// A tree holding a directory without write permission: the failed new tree, or the replaced
// old one, is still removed whole.
TEST_P(ReadOnlyDirectories, NoTreeIsLeftBehind) {
  ScratchDir base, files;
  auto old_tree = base.path() / "quav-proxy-0.3.9";
  make_program(old_tree);
  write_file(old_tree / "data" / "kept", "x");
  fs::permissions(old_tree / "data", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(old_tree.filename(), base.path() / "current");

  ScratchDir tree;
  if (GetParam().package_holds_program)
    make_program(tree.path());
  write_file(tree.path() / "data" / "kept", "y");
  fs::permissions(tree.path() / "data", fs::perms::owner_read | fs::perms::owner_exec);
  auto package = files.path() / "package.tar.gz";
  run("tar -czf " + package.string() + " -C " + tree.path().string() + " .");
  fs::permissions(files.path(), fs::perms::all);

  EXPECT_EQ(as_owner(base.path(),
                     [&] {
                       auto layout = install_layout(base.path() / "current", "quav-proxy");
                       return layout &&
                              install_package(*layout, package, "quav-proxy-1.0.0-").has_value();
                     }),
            GetParam().installed);
  auto in_use = fs::canonical(base.path() / "current").filename().string();
  EXPECT_EQ(in_use.starts_with("quav-proxy-1.0.0-"), GetParam().installed) << in_use;
  EXPECT_EQ(entries(base.path()), (std::set<std::string>{"current", in_use}));
}

INSTANTIATE_TEST_SUITE_P(Trees, ReadOnlyDirectories,
                         testing::Values(ReadOnlyCase{"failed_new_tree", false, false},
                                         ReadOnlyCase{"replaced_old_tree", true, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quav::desktop::updater
