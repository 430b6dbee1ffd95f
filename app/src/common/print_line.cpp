/*
 * Writes whole lines to standard output and escapes text so it stays on one line.
 */
#include "common/print_line.hpp"

#include <cstdio>
#include <string>

namespace quav {

void print_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // The line and its break go out in a single fwrite, then are flushed at once.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (byte < 0x20 || byte == 0x7F)
      out.append("\\x").append(1, hex[byte >> 4]).append(1, hex[byte & 0xF]);
    else
      out += c;
  }
  return out;
}

} // namespace quav
