// The single-instance directory, lock and peers without a session bus: only what belongs to
// this user, never through a link, is used.

#include "desktop/plugins/instance_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace quav::desktop::plugins {
namespace {

namespace fs = std::filesystem;

// Used both as the owner handed to chown and as the uid and gid a forked child switches to, so
// that something belongs to a user other than the one running the tests; only root can do either.
constexpr uid_t other_user = 65534; // "nobody"

// Each test gets its own fresh directory, made by mkdtemp with a unique suffix in place of the six
// X's, and everything under it is removed when the test ends.
class InstanceDir : public testing::Test {
protected:
  InstanceDir() {
    char name[] = "/tmp/quav-instance-XXXXXX";
    base_ = ::mkdtemp(name);
  }
  ~InstanceDir() override { fs::remove_all(base_); }

  fs::path base_;
};

// One row per state the entry "app" can be in before open_private_dir is asked for it; `usable`
// says whether a descriptor is expected back.
struct DirCase {
  const char* name;
  std::function<void(const fs::path& dir)> prepare; // the state found at base/"app"
  bool usable;
};

TEST_F(InstanceDir, OnlyAPrivateDirectoryOfThisUserIsUsed) {
  // Only root can chown, so the "another_users" row can only make the directory someone else's
  // when running as root; otherwise it stays this user's private directory and is expected to be
  // usable.
  const bool root = ::getuid() == 0;
  const DirCase cases[] = {
      {"missing", [](const fs::path&) {}, true},
      {"private", [](const fs::path& dir) { ::mkdir(dir.c_str(), 0700); }, true},
      {"open_to_others", [](const fs::path& dir) { ::mkdir(dir.c_str(), 0755); }, false},
      {"a_link_to_a_private_directory",
       [](const fs::path& dir) {
         ::mkdir((dir.string() + "-real").c_str(), 0700);
         // The link points at a real 0700 directory of this user, so only the link itself can be
         // the reason for refusing it.
         fs::create_directory_symlink(dir.string() + "-real", dir);
       },
       false},
      {"another_users",
       [root](const fs::path& dir) {
         ::mkdir(dir.c_str(), 0700);
         if (root) {
           EXPECT_EQ(::chown(dir.c_str(), other_user, other_user), 0);
         }
       },
       !root},
  };
  // Each row works under its own subdirectory named after the row, so that one row's leftovers
  // cannot change another row's outcome.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = base_ / c.name;
    fs::create_directory(base);
    c.prepare(base / "app");
    // The "missing" row expects success, so open_private_dir has to create the directory when it
    // is absent.
    auto dir = open_private_dir(base, "app");
    // The error text is streamed only when no descriptor came back, since `error()` exists only
    // then.
    EXPECT_EQ(dir.has_value(), c.usable) << (dir ? "" : dir.error());
    if (!dir)
      continue;
    // Every usable row, including a newly created directory, must come back with permission bits
    // of exactly 0700.
    struct stat info {};
    ASSERT_EQ(::fstat(*dir, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::close(*dir);
  }
}

// open_own_file must create a new file with mode 0600. It must refuse a symlink, even one pointing
// at that same file, a directory, and (as root) a file owned by another user.
TEST_F(InstanceDir, TheLockMustBeAFileOfThisUserNotALink) {
  auto dir = open_private_dir(base_, "app");
  ASSERT_TRUE(dir) << dir.error();
  const auto path = base_ / "app";

  auto fresh = open_own_file(*dir, "fresh.lock");
  ASSERT_TRUE(fresh) << fresh.error();
  struct stat info {};
  ASSERT_EQ(::fstat(*fresh, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::close(*fresh);

  // The link's target is the user's own 0600 lock created just above, so a refusal can only come
  // from its being a link.
  fs::create_symlink(path / "fresh.lock", path / "link.lock");
  EXPECT_FALSE(open_own_file(*dir, "link.lock"));
  fs::create_directory(path / "dir.lock");
  EXPECT_FALSE(open_own_file(*dir, "dir.lock"));
  if (::getuid() == 0) {
    ::close(::open((path / "theirs.lock").c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(::chown((path / "theirs.lock").c_str(), other_user, other_user), 0);
    EXPECT_FALSE(open_own_file(*dir, "theirs.lock"));
  }
  // A regular file is not a socket, even though it is this user's.
  EXPECT_FALSE(is_own_socket(*dir, "fresh.lock"));
  ::close(*dir);
}

// A listening socket in a directory anyone may enter, for peers of both users.
TEST_F(InstanceDir, APeerCountsOnlyWithThisUsersCredentials) {
  // Starting a peer as other_user needs setuid, which only root may call.
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to run a peer as another user";
  ::chmod(base_.c_str(), 0777);
  // The socket lies in base_, opened to everyone with 0777, and the socket file itself gets 0777,
  // so the child running as other_user can connect too.
  const auto path = base_ / "s.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the buffer keeps the last byte from the zero-initialised
  // address, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, raw, sizeof address), 0);
  ASSERT_EQ(::listen(listener, 2), 0);
  ::chmod(path.c_str(), 0777);
  // The listener was bound by this process, so its socket file belongs to this user and is
  // expected to pass.
  const int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(is_own_socket(dir, "s.sock"));
  ::close(dir);

  // Two rounds: a child with this user's id (root, since the test is skipped otherwise) and one as
  // other_user; the id is also used as the group id.
  for (const uid_t user : {::getuid(), other_user}) {
    const pid_t child = ::fork();
    // In the child, exit code 2 means the ids could not be changed and 1 means the connect failed.
    // `_Exit` leaves without running the test framework's teardown inside the copy.
    if (child == 0) {
      if (::setgid(user) != 0 || ::setuid(user) != 0)
        std::_Exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      std::_Exit(::connect(fd, raw, sizeof address) == 0 ? 0 : 1);
    }
    // accept blocks until the child has connected; peer_is_this_user must report true only for the
    // peer whose uid matches getuid.
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer_is_this_user(accepted), user == ::getuid()) << "peer uid " << user;
    ::close(accepted);
    // An exit status of 0 proves the child really connected under the intended id, so a false from
    // peer_is_this_user cannot come from a failed setuid.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(listener);
}

} // namespace
} // namespace quav::desktop::plugins
