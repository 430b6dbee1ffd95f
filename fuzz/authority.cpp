// The forwarder's authority check on arbitrary text: it never crashes, and an accepted text is an
// authority that Boost.URL reads back whole behind "http://", with the same host and port.

#include "proxy/tolvane/authority.hpp"

#include <boost/url/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto authority = tolvane::parse_authority_text(text);
  if (!authority)
    return 0;

  require(authority->text == text);
  require(text.find_first_of("/?#") == std::string_view::npos);
  require(!authority->host.empty() && !authority->encoded_host.empty());

  std::string uri = "http://" + std::string(text) + "/";
  auto parsed = boost::urls::parse_uri(uri);
  require(parsed.has_value());
  require(parsed->encoded_authority() == text);
  require(parsed->encoded_host() == authority->encoded_host);
  // "host:" has an empty port, which means the scheme's default.
  require(parsed->port().empty() != authority->port.has_value());
  if (authority->port)
    require(std::stoul(std::string(parsed->port())) == *authority->port);
  return 0;
}
