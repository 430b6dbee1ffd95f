// The configuration reader on arbitrary text: it never crashes, reads the same record however the
// text is split into pieces, and a record it accepts, written back as JSON, reads back unchanged.

#include "proxy/config.hpp"
#include "proxy/config_parser.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using quav::proxy::Config;
using quav::proxy::ConfigParser;
using quav::proxy::ConfigResult;

namespace {

// The second piece is written only when the first write succeeds, so an early failure goes
// straight to finish.
ConfigResult read_in_two(std::string_view text, std::size_t split) {
  ConfigParser parser;
  if (parser.write(text.substr(0, split)))
    parser.write(text.substr(split));
  return parser.finish();
}

boost::json::value optional_text(const std::optional<std::string>& text) {
  return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

void require(bool holds) {
  if (!holds)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = quav::proxy::deserialize_config(text);

  // The first byte picks the split point, from 0 to size: with 5 bytes and a first byte of 13 the
  // split is at 13 % 6 = 1.
  auto split = read_in_two(text, size == 0 ? 0 : data[0] % (size + 1));
  require(whole.has_value() == split.has_value());
  if (!whole)
    return 0;
  require(*whole == *split);

  // The accepted record is rebuilt as a JSON object, with absent mode and url written as null, and
  // must read back equal.
  boost::json::object object;
  object["port"] = whole->port;
  object["key"] = whole->key;
  object["mode"] = optional_text(whole->mode);
  object["url"] = optional_text(whole->url);
  auto again = quav::proxy::deserialize_config(boost::json::serialize(object));
  require(again.has_value() && *again == *whole);

  // The same four values as a JSON array, in port, key, mode, url order, must also read back as
  // the same record.
  boost::json::array array{whole->port, boost::json::value(whole->key), optional_text(whole->mode),
                           optional_text(whole->url)};
  auto from_array = quav::proxy::deserialize_config(boost::json::serialize(array));
  require(from_array.has_value() && *from_array == *whole);
  return 0;
}
