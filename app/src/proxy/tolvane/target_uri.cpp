#include "proxy/tolvane/target_uri.hpp"

#include "proxy/tolvane/uri_error.hpp"

#include <algorithm>
#include <cassert>
#include <string>

namespace tolvane {
namespace {

constexpr std::string_view scheme_separator = "://";

bool is_scheme(std::string_view text) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && alpha(text.front()) &&
         std::all_of(text.begin(), text.end(), [&](char c) {
           return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
         });
}

// Path and query of a request target in origin form ("/p?q"), absolute form
// ("http://other/p?q") or authority form ("host:443", which has no path).
std::string_view path_and_query_of(std::string_view target) {
  if (target.empty() || target.front() == '/')
    return target;
  const auto separator = target.find(scheme_separator);
  if (separator == std::string_view::npos || !is_scheme(target.substr(0, separator)))
    return target == "*" ? target : std::string_view{};
  const auto rest = target.substr(separator + scheme_separator.size());
  const auto path = rest.find_first_of("/?#");
  return path == std::string_view::npos ? std::string_view{} : rest.substr(path);
}

// Browsers send some characters that RFC 3986 reserves ("{", "|", "^", ...) unescaped in
// queries, so any visible ASCII byte passes; controls, spaces and non-ASCII bytes do not.
bool is_target_char(char c) { return c > 0x20 && c < 0x7f; }

} // namespace

boost::system::result<void> build_target_uri(quav::http::Request& request,
                                             std::string_view scheme,
                                             std::string_view authority) {
  auto path_and_query = path_and_query_of(request.head.target());
  path_and_query = path_and_query.substr(0, path_and_query.find('#'));
  if (!std::all_of(path_and_query.begin(), path_and_query.end(), is_target_char))
    return make_error_code(uri_errc::invalid_character);
  // "*" (OPTIONS *) is no path; it cannot follow an authority.
  if (!path_and_query.empty() && path_and_query.front() != '/' && path_and_query.front() != '?')
    return make_error_code(uri_errc::invalid_character);

  std::string target;
  target.reserve(scheme.size() + scheme_separator.size() + authority.size() + path_and_query.size() + 1);
  target.append(scheme).append(scheme_separator).append(authority);
  if (!path_and_query.empty() && path_and_query.front() == '?')
    target.push_back('/');
  target.append(path_and_query);
  request.head.target(target);
  return {};
}

TargetParts split_target_uri(std::string_view uri) {
  const auto separator = uri.find(scheme_separator);
  assert(separator != std::string_view::npos);
  TargetParts parts;
  parts.scheme = uri.substr(0, separator);
  const auto rest = uri.substr(separator + scheme_separator.size());
  const auto path = rest.find_first_of("/?");
  parts.authority = rest.substr(0, path);
  parts.path_and_query = path == std::string_view::npos ? std::string_view{"/"} : rest.substr(path);
  return parts;
}

} // namespace tolvane
