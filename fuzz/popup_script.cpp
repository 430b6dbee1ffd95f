// The popup window's script on arbitrary messages: the script holds the message in one
// single-quoted string literal that, read back by the language's rules, is the message itself,
// and that holds no raw line break, so nothing of the message can end the literal or the line.

#include "shell/popup.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr std::string_view opening = "const reqString = '";
constexpr std::string_view closing = "';\n                                const request = ";

void require(bool holds) {
  if (!holds)
    std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The value of the body of a single-quoted literal, byte for byte (source bytes outside escapes
// stand for themselves), or nothing when the body would not be one literal.
std::optional<std::string> read_literal(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\'' || c == '\n' || c == '\r')
      return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size())
      return std::nullopt;
    switch (char e = body[i]) {
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'v': out += '\v'; break;
    case '0': out += '\0'; break;
    case '\n': break; // a line continuation adds nothing
    case 'u': {
      if (body.size() - i <= 4)
        return std::nullopt;
      std::uint32_t code = 0;
      for (int k = 1; k <= 4; ++k) {
        int digit = hex_value(body[i + k]);
        if (digit < 0)
          return std::nullopt;
        code = code * 16 + static_cast<std::uint32_t>(digit);
      }
      i += 4;
      append_utf8(out, code);
      break;
    }
    default: out += e; // identity escape: \\ \' \" and any other character
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  std::uint64_t port = static_cast<std::uint64_t>(data[0]) * 257 + data[1];
  std::string_view message(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto script = quav::shell::build_popup_script(port, message);

  require(script.find("const port = " + std::to_string(port) + ";\n") != std::string::npos);
  auto start = script.find(opening);
  require(start != std::string::npos);
  start += opening.size();
  auto end = script.rfind(closing);
  require(end != std::string::npos && end >= start);
  std::string_view body(script.data() + start, end - start);
  require(body.find("\xE2\x80\xA8") == std::string_view::npos);
  require(body.find("\xE2\x80\xA9") == std::string_view::npos);
  auto value = read_literal(body);
  require(value.has_value() && *value == message);
  return 0;
}
