#pragma once
// The target URI of a forwarded request: the forwarder's scheme and authority, then the
// request's own path and query, byte for byte.

#include "proxy/http/message.hpp"

#include <boost/system/result.hpp>

#include <string_view>

namespace tolvane {

// Replaces the request's URI by the target URI, or leaves the request as it was and
// reports the URI error.
boost::system::result<void> build_target_uri(quav::http::Request& request,
                                              std::string_view scheme,
                                              std::string_view authority);

struct TargetParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path_and_query; // never empty: "/" stands for no path
};

// Splits a target URI that `build_target_uri` made.
TargetParts split_target_uri(std::string_view uri);

} // namespace tolvane
