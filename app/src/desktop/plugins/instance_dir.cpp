/*
 * The single-instance directory and files are opened with checks that they are this user's and
 * closed to others, and socket peers are checked by kernel credentials. Each check works on an
 * open descriptor or refuses to follow links, so the object checked is the one used.
 */
#include "desktop/plugins/instance_dir.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quav::desktop::plugins {
namespace fs = std::filesystem;

namespace {

// This reads errno, so it must be called right after the failing call and before anything else
// that may change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

fs::path instance_base_dir() {
  if (const char* dir = g_getenv("XDG_RUNTIME_DIR"); dir && *dir)
    return dir;
  return g_get_user_cache_dir();
}

FdResult open_private_dir(const fs::path& base, const std::string& name) {
  const auto path = base / name;
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0)
    return failure("cannot make " + base.string());
  // An existing entry is accepted here; the open and fstat below decide whether it is usable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return failure("cannot make " + path.string());
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0)
    return failure("cannot open " + path.string());
  struct stat info {};
  std::string refused;
  // A failed fstat, another owner, or any group or other permission bit (mode 0750, for example)
  // refuses the directory, and the descriptor is then closed.
  if (::fstat(dir, &info) != 0)
    refused = failure("cannot read " + path.string());
  else if (info.st_uid != ::getuid())
    refused = path.string() + " belongs to another user";
  else if ((info.st_mode & 077) != 0)
    refused = path.string() + " is open to other users";
  if (refused.empty())
    return dir;
  ::close(dir);
  return refused;
}

FdResult open_own_file(int dir, const char* name) {
  const int file = ::openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0)
    return failure(std::string("cannot open ") + name);
  struct stat info {};
  // A failed fstat also counts as refusal, and the descriptor is closed before the reason is
  // returned.
  if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid())
    return file;
  ::close(file);
  return std::string(name) + " is not a file of this user's";
}

bool is_own_socket(int dir, const char* name) {
  struct stat info {};
  return ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode) &&
         info.st_uid == ::getuid();
}

bool peer_is_this_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::getuid();
}

} // namespace quav::desktop::plugins
