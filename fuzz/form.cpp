// Form bodies on arbitrary bytes: the parser takes every body, its names and values are valid
// UTF-8, each name once; the JSON body written from them is an object that a JSON parser reads
// back with the same members, in the same order, holding the same texts.

#include "proxy/form_urlencoded.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    if (length == 0 || i + length > text.size())
      return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto repaired = quav::proxy::utf8_with_replacement(bytes);
  require(valid_utf8(repaired));
  if (valid_utf8(bytes))
    require(repaired == bytes);

  auto fields = quav::proxy::parse_form_fields(bytes);
  std::set<std::string> names;
  for (const auto& [name, value] : fields) {
    require(valid_utf8(name) && valid_utf8(value));
    require(names.insert(name).second);
  }
  if (bytes.find_first_of("&=") == std::string_view::npos && !bytes.empty() && fields.size() == 1)
    require(fields[0].second.empty());

  auto json = quav::proxy::form_fields_json(fields);
  boost::system::error_code ec;
  auto parsed = boost::json::parse(json, ec);
  require(!ec && parsed.is_object());
  const auto& object = parsed.as_object();
  require(object.size() == fields.size());
  std::size_t i = 0;
  for (const auto& member : object) {
    require(member.key() == fields[i].first);
    require(member.value().is_string() && member.value().as_string() == fields[i].second);
    ++i;
  }
  return 0;
}
