// The popup window's script on arbitrary requests: the script holds each field in one
// single-quoted string literal on a line of its own that, read back by the language's rules, is
// the field itself, and that holds no raw line break, so nothing of a field can end the literal
// or the line or reach another field.

#include "shell/popup.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr std::string_view member_indent = "\n                                    ";

void require(bool holds) {
  if (!holds)
    std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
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
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'v':
      out += '\v';
      break;
    case '0':
      out += '\0';
      break;
    case '\n':
      break; // a line continuation adds nothing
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
    default:
      out += e; // identity escape: \\ \' \" and any other character
    }
  }
  return out;
}

// The body of the literal of member `name`, which ends its line with "'," or "'".
std::optional<std::string_view> literal_of(std::string_view script, std::string_view name) {
  const std::string opening = std::string(member_indent) + std::string(name) + ": '";
  auto start = script.find(opening);
  if (start == std::string_view::npos)
    return std::nullopt;
  start += opening.size();
  auto line_end = script.find('\n', start);
  if (line_end == std::string_view::npos)
    return std::nullopt;
  auto line = script.substr(start, line_end - start);
  auto close = line.ends_with("',") ? line.size() - 2 : line.size() - 1;
  if (line.empty() || line[close] != '\'')
    return std::nullopt;
  return line.substr(0, close);
}

void require_field(std::string_view script, std::string_view name, std::string_view value) {
  auto body = literal_of(script, name);
  require(body.has_value());
  require(body->find("\xE2\x80\xA8") == std::string_view::npos);
  require(body->find("\xE2\x80\xA9") == std::string_view::npos);
  auto read = read_literal(*body);
  require(read.has_value() && *read == value);
}

// The text up to the next byte 0, taken off `rest`: fields hold anything but NUL, which a
// request's method, target and host cannot hold either.
std::string_view next_field(std::string_view& rest) {
  auto end = rest.find('\0');
  auto field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  std::uint64_t port = static_cast<std::uint64_t>(data[0]) * 257 + data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  quav::proxy::PopupRequest request;
  request.method = next_field(rest);
  request.target = next_field(rest);
  request.host = next_field(rest);
  request.body = rest;
  auto script = quav::shell::build_popup_script(port, request);

  require(script.find("const port = " + std::to_string(port) + ";\n") != std::string::npos);
  std::string uri = request.target;
  if (auto at = uri.find("/openpopup"); at != std::string::npos)
    uri.erase(at, 10);
  require_field(script, "host", request.host);
  require_field(script, "method", request.method);
  require_field(script, "uri", uri);
  require_field(script, "body", request.body);
  return 0;
}
