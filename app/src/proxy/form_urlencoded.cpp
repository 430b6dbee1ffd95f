/*
 * Reads an application/x-www-form-urlencoded body into name-value pairs and writes them back as a
 * JSON object. parse_form_fields splits the body on "&" and "=", and decodes each part with
 * decode_component. That function turns escapes into bytes and then passes the bytes through
 * utf8_with_replacement, so every name and value is UTF-8 before form_fields_json quotes it.
 */
#include "proxy/form_urlencoded.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <algorithm>

namespace quav::proxy {

namespace {

// Gives the value of one hex digit in either case, and -1 for any other character, so callers test
// for a digit and take its value with one call.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "+" as a space, then percent-escapes decoded; a "%" without two hex digits stays as it is.
std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Example: "%2F" gives 2 * 16 + 15 = 47, and i skips both digits. A "%" with fewer than two
      // characters after it, as in a trailing "%4", fails the size test and is kept as it is.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // The repair comes only after all escapes are joined, so a multi-byte character spread over
  // several escapes stays whole.
  return utf8_with_replacement(bytes);
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

} // namespace

std::string utf8_with_replacement(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead < 0x80) {
      text += bytes[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      // Narrower bounds for the first continuation byte keep out overlong forms after E0 and F0,
      // surrogates after ED and code points above U+10FFFF after F4. The bounds go back to 80..BF
      // once that byte has passed.
      lower = lead == 0xE0 ? 0xA0 : 0x80;
      upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      lower = lead == 0xF0 ? 0x90 : 0x80;
      upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      text += replacement;
      ++i;
      continue;
    }
    std::size_t length = 1;
    bool valid = true;
    for (; length <= needed; ++length) {
      if (i + length >= bytes.size()) {
        valid = false;
        break;
      }
      auto next = static_cast<unsigned char>(bytes[i + length]);
      if (next < lower || next > upper) {
        valid = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (valid)
      text.append(bytes.substr(i, needed + 1));
    else
      text += replacement;
    // A broken sequence is replaced once and skips only the bytes that matched. For E2 82 41, the
    // 41 fails at length 2, so one replacement covers E2 82 and the 41 is then read as its own
    // character.
    i += valid ? needed + 1 : length;
  }
  return text;
}

FormFields parse_form_fields(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    auto amp = body.find('&');
    auto pair = body.substr(0, amp);
    // A body that ends in "&" leaves nothing after it, so the loop ends.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Empty pieces from "&&" or a leading "&" add no field.
    if (pair.empty())
      continue;
    auto eq = pair.find('=');
    auto name = decode_component(pair.substr(0, eq));
    // A piece with no "=" is a name with an empty value: "a&b=2" gives a="" and b="2".
    auto value =
        eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1));
    // Names are compared after decoding, so "a" and "%61" are one field. A repeat replaces the
    // value and keeps the first position.
    auto known = std::find_if(fields.begin(), fields.end(),
                              [&](const auto& field) { return field.first == name; });
    if (known != fields.end())
      known->second = std::move(value);
    else
      fields.emplace_back(std::move(name), std::move(value));
  }
  return fields;
}

std::string form_fields_json(const FormFields& fields) {
  std::string json = "{";
  for (const auto& [name, value] : fields) {
    // The brace alone is one character, and any field adds at least its name's two quotes, so a
    // length above one means a field is already written.
    if (json.size() > 1)
      json += ", ";
    // Serializing a JSON string adds its quotes and escapes quotes, backslashes and control
    // characters.
    json += boost::json::serialize(boost::json::string(name));
    json += ": ";
    json += boost::json::serialize(boost::json::string(value));
  }
  json += '}';
  return json;
}

} // namespace quav::proxy
