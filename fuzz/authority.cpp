// The forwarder's authority check on arbitrary text: it never crashes, and an accepted text is an
// authority that Boost.URL reads back whole behind "http://", with the same host and port.

#include "proxy/tolvane/connection.hpp"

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
  auto origin = tolvane::parse_origin("http", text);
  if (!origin)
    return 0;

  require(origin->authority == text);
  require(text.find_first_of("/?#") == std::string_view::npos);
  require(!origin->host.empty() && !origin->host_header.empty());

  std::string uri = "http://" + std::string(text) + "/";
  auto parsed = boost::urls::parse_uri(uri);
  require(parsed.has_value());
  require(parsed->encoded_authority() == text);
  // "host:" has an empty port, which means the scheme's default; so does "host:80" in a Host
  // header.
  const std::string host(parsed->encoded_host());
  if (parsed->port().empty()) {
    require(origin->port == 80);
    require(origin->host_header == host);
  } else {
    require(std::stoul(std::string(parsed->port())) == origin->port);
    require(origin->host_header ==
            (origin->port == 80 ? host : host + ":" + std::to_string(origin->port)));
  }
  return 0;
}
