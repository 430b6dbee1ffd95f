#pragma once
// The request head as it goes to the remote server.

#include <boost/beast/http/message.hpp>

namespace tolvane {

// Removes the fields that concern the client's connection alone (RFC 9110, 7.6.1): Connection
// and every field it names, Keep-Alive, Proxy-Connection, TE and Upgrade.
void drop_hop_by_hop_fields(boost::beast::http::request_header<>& head);

} // namespace tolvane
