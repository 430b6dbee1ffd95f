/*
 * Strips the fields that only concern the client's own connection from a request head before it is
 * forwarded.
 */
#include "proxy/tolvane/outgoing_head.hpp"

#include <boost/beast/http/rfc7230.hpp>

#include <string>
#include <vector>

namespace tolvane {

namespace http = boost::beast::http;

void drop_hop_by_hop_fields(http::request_header<>& head) {
  // Names are copied out first, since erasing fields while walking the head would break the walk;
  // each Connection field, if repeated, adds its own tokens.
  std::vector<std::string> named;
  for (const auto& field : head) {
    if (field.name() != http::field::connection)
      continue;
    for (const auto token : http::token_list(field.value()))
      named.emplace_back(token);
  }
  for (const auto& name : named)
    head.erase(name);
  // The Connection field itself goes only now, after its tokens have been read.
  for (const auto field : {http::field::connection, http::field::keep_alive,
                           http::field::proxy_connection, http::field::te, http::field::upgrade})
    head.erase(field);
}

} // namespace tolvane
