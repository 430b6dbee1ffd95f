#pragma once

#include <string>
#include <string_view>

namespace quav {

// Writes `line` and a line break to standard output at once, whole, from any thread.
void print_line(std::string_view line);

// `text` for one line of output: control characters and the backslash written as escapes
// ("\r", "\n", "\t", "\\", "\x7F"), so that a value cannot break or forge a line.
std::string escape_control_characters(std::string_view text);

} // namespace quav
