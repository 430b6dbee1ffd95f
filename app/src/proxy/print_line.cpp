/*
 * Joins the line and its break in one buffer, so one fwrite writes both, then flushes.
 */
#include "proxy/print_line.hpp"

#include <cstdio>
#include <string>

namespace quav::proxy {

void print_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

} // namespace quav::proxy
