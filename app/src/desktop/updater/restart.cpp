/*
 * Replaces the running process with a program and passes it the arguments this process was started
 * with, read from /proc/self/cmdline. Before that it marks every descriptor above 2 close-on-exec
 * and flushes the stdio buffers.
 */
#include "desktop/updater/restart.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace quav::desktop::updater {
namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // The file ends each argument with a NUL; stopping at the end keeps the final NUL from adding an
  // empty argument.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

void close_on_exec_beyond_stdio() {
  // Marking rather than closing keeps the descriptors usable here if execv fails and this process
  // carries on.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  for (int fd = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last; ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

Result<> exec_restart(const std::filesystem::path& program) {
  auto arguments = own_arguments();
  if (arguments.empty())
    arguments.push_back(program.string());
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  close_on_exec_beyond_stdio();
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return Problem{"cannot start " + program.string() + ": " + std::strerror(errno)};
}

} // namespace quav::desktop::updater
