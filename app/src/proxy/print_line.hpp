#pragma once

#include <string_view>

namespace quav::proxy {

// Writes `line` and a line break to standard output at once, whole, from any thread.
void print_line(std::string_view line);

} // namespace quav::proxy
