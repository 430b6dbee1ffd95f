#pragma once
// Where a running copy keeps its single-instance lock and socket without a session bus: a
// directory of this user's that no other user may enter, and files in it checked to be this
// user's before use. A peer on the socket counts only with this user's credentials.

#include <boost/system/result.hpp>

#include <filesystem>
#include <string>

namespace quav::desktop::plugins {

// A descriptor, or why there is none.
using FdResult = boost::system::result<int, std::string>;

// $XDG_RUNTIME_DIR when set, else the user's cache directory; never the shared temporary one.
std::filesystem::path instance_base_dir();

// Opens the directory `base`/`name`, made with mode 0700 when missing, without following a
// link; it must be a directory owned by this user that no one else may enter.
FdResult open_private_dir(const std::filesystem::path& base, const std::string& name);

// Opens the file `name` in the directory `dir` for reading and writing, made with mode 0600
// when missing, without following a link; it must be a regular file owned by this user.
FdResult open_own_file(int dir, const char* name);

// Whether `name` in the directory `dir` is a socket owned by this user (a link is not followed).
bool is_own_socket(int dir, const char* name);

// Whether the process at the other end of the connected Unix socket runs as this user, by the
// credentials the kernel recorded when it connected.
bool peer_is_this_user(int socket);

} // namespace quav::desktop::plugins
