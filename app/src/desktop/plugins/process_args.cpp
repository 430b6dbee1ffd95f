/*
 * This process's arguments are read by splitting /proc/self/cmdline at its NUL separators.
 */
#include "desktop/plugins/process_args.hpp"

#include <fstream>
#include <iterator>

namespace quav::desktop::plugins {

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    // For "a\0\0b\0" this yields a, an empty string and b. The final NUL ends the loop without
    // adding an empty argument, and an empty file gives no arguments.
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return args;
}

} // namespace quav::desktop::plugins
