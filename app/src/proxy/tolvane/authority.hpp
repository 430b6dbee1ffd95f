#pragma once
// A URI authority (RFC 3986: userinfo@host:port), checked as a whole and split for connecting.

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct Authority {
  std::string text;          // as given
  std::string host;          // for name resolution and certificate checks: IPv6 without brackets
  std::string encoded_host;  // as written in the authority: IPv6 with brackets
  std::optional<std::uint16_t> port;
  bool host_is_ip = false;
};

// Fails with a `uri_errc` when `text` is not, in whole, a URI authority.
boost::system::result<Authority> parse_authority_text(std::string_view text);

std::uint16_t default_port(std::string_view scheme);

} // namespace tolvane
