/*
 * Checks authority text in layers: a character screen, then a host-and-port shape check that
 * Boost.URL's grammar skips, then Boost.URL's parser for the parts, and last a 16-bit port
 * conversion. Any failed layer returns a uri_errc code. A successful result therefore always has a
 * non-empty host and a port that fits in 16 bits, if one was given.
 */
#include "proxy/tolvane/authority.hpp"

#include "proxy/tolvane/uri_error.hpp"

#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>

namespace tolvane {
namespace {

bool is_uri_char(unsigned char c) {
  static constexpr std::string_view marks = "-._~:/?#[]@!$&'()*+,;=%";
  // Only ASCII letters, digits and the listed marks pass. Bytes of 128 and above fail.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && marks.find(static_cast<char>(c)) != std::string_view::npos);
}

// The checks that Boost.URL's grammar does not make: its reg-name takes "%XX" and an
// empty host, which no connection can use.
bool host_and_port_well_formed(std::string_view host_port) {
  if (host_port.find('%') != std::string_view::npos || host_port.empty())
    return false;
  std::string_view outside = host_port;
  // For a bracketed IPv6 host such as "[::1]:8080", only nothing or ":port" may follow the closing
  // bracket.
  if (host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos)
      return false;
    outside = host_port.substr(close + 1);
    if (!outside.empty() && outside.front() != ':')
      return false;
  } else if (host_port.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  // Outside brackets at most one colon is allowed. "a:1:2" fails, while "[::1]:8080" passes on its
  // tail ":8080".
  return std::count(outside.begin(), outside.end(), ':') <= 1;
}

} // namespace

boost::system::result<Authority> parse_authority_text(std::string_view text) {
  if (text.empty())
    return make_error_code(uri_errc::empty);
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_uri_char(c); }) ||
      text.find_first_of("/?#") != std::string_view::npos)
    return make_error_code(uri_errc::invalid_character);

  // rfind takes the last '@', so for "a@b@host:1" the part checked is "host:1".
  const auto at = text.rfind('@');
  const auto host_port = at == std::string_view::npos ? text : text.substr(at + 1);
  if (!host_and_port_well_formed(host_port))
    return make_error_code(uri_errc::invalid_authority);

  const auto parsed = boost::urls::parse_authority(text);
  if (!parsed || parsed->encoded_host().empty())
    return make_error_code(uri_errc::invalid_authority);

  Authority authority;
  authority.text = std::string(text);
  authority.host = std::string(parsed->host_address());
  authority.encoded_host = std::string(parsed->encoded_host());
  authority.host_is_ip = parsed->host_type() == boost::urls::host_type::ipv4 ||
                         parsed->host_type() == boost::urls::host_type::ipv6;
  if (const auto port = parsed->port(); !port.empty()) {
    std::uint16_t number = 0;
    // from_chars into a 16-bit number fails on overflow, so a port of "70000" is rejected rather
    // than truncated.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size())
      return make_error_code(uri_errc::invalid_authority);
    authority.port = number;
  }
  return authority;
}

// Any scheme other than "https" gets 80.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

} // namespace tolvane
