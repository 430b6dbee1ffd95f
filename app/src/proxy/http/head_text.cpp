/*
 * Builds the text of a request or response head by hand: the start line, then each field as "name:
 * value", then the blank line that ends the head.
 */
#include "proxy/http/head_text.hpp"

#include <string_view>

namespace quav::http {

namespace {

constexpr std::size_t usual_head_size = 512;

// Beast keeps the version as major times ten plus minor, so 11 becomes "HTTP/1.1" and 20 becomes
// "HTTP/2.0". Only one digit is written for each part.
void append_version(std::string& text, unsigned version) {
  text += "HTTP/";
  text += static_cast<char>('0' + version / 10);
  text += '.';
  text += static_cast<char>('0' + version % 10);
}

void append_fields(std::string& text, const boost::beast::http::fields& fields) {
  for (const auto& field : fields) {
    auto name = field.name_string();
    auto value = field.value();
    text.append(name.data(), name.size());
    text += ": ";
    text.append(value.data(), value.size());
    text += "\r\n";
  }
  text += "\r\n";
}

} // namespace

std::string head_text(const boost::beast::http::request_header<>& head) {
  std::string text;
  // This is only a reservation, and a larger head grows the string.
  text.reserve(usual_head_size);
  auto method = head.method_string();
  text.append(method.data(), method.size());
  // An empty target leaves no gap of its own.
  if (auto target = head.target(); !target.empty()) {
    text += ' ';
    text.append(target.data(), target.size());
  }
  text += ' ';
  append_version(text, head.version());
  text += "\r\n";
  append_fields(text, head);
  return text;
}

std::string head_text(const boost::beast::http::response_header<>& head) {
  std::string text;
  text.reserve(usual_head_size);
  append_version(text, head.version());
  const unsigned code = head.result_int();
  text += ' ';
  // The status code is written as three digits, hundreds first: 404 gives '4', '0', '4'.
  text += static_cast<char>('0' + code / 100);
  text += static_cast<char>('0' + code / 10 % 10);
  text += static_cast<char>('0' + code % 10);
  text += ' ';
  auto reason = head.reason();
  text.append(reason.data(), reason.size());
  text += "\r\n";
  append_fields(text, head);
  return text;
}

} // namespace quav::http
