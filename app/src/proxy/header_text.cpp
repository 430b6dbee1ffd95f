/*
 * Checks header values byte by byte, and returns a header's first value only when every byte is a
 * tab or printable ASCII.
 */
#include "proxy/header_text.hpp"

#include <algorithm>

namespace quav::proxy {

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // Unlike is_header_text, this lets bytes 128 and above pass.
    return byte == '\t' || (byte >= 32 && byte != 127);
  });
}

std::string first_text_value(const boost::beast::http::fields& fields,
                             boost::beast::http::field name) {
  auto it = fields.find(name);
  // find gives the first field of that name, and later ones are not looked at.
  if (it == fields.end() || !is_header_text(it->value()))
    return {};
  return std::string(it->value());
}

} // namespace quav::proxy
