#include "desktop/updater/restart.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quav::desktop::updater {
namespace {
namespace fs = std::filesystem;

// The new program sees the same arguments and none of the old descriptors (a listener left
// open would keep the new copy from binding its port).
TEST(ExecRestart, StartsTheProgramWithTheSameArgumentsAndNoInheritedDescriptors) {
  test::ScratchDir dir;
  auto script = dir.path() / "new-program";
  auto out = dir.path() / "seen";
  auto held = dir.path() / "held-open";
  test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > " +
                               out.string() +
                               "\n"
                               "for f in /proc/$$/fd/*; do readlink \"$f\"; done >> " +
                               out.string() + "\nexit 0\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  test::write_file(held, "");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::open(held.c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    exec_restart(script);
    ::_exit(97);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::string expected;
  auto own = test::read_file("/proc/self/cmdline");
  for (std::size_t start = own.find('\0') + 1; start < own.size();) {
    auto end = own.find('\0', start);
    expected += "arg:" + own.substr(start, end - start) + "\n";
    start = end + 1;
  }
  auto seen = test::read_file(out);
  EXPECT_TRUE(seen.starts_with(expected)) << seen;
  EXPECT_EQ(seen.find(held.string()), std::string::npos) << seen;
}

} // namespace
} // namespace quav::desktop::updater
