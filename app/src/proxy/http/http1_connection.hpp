#pragma once
// HTTP/1.1 (and 1.0) on one connection: requests one after another, with keep-alive.

#include "proxy/http/connection_limits.hpp"
#include "proxy/http/message.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace quav::http {

// Request bodies reach the service as they arrive and response bodies leave as the service's
// reader yields them. A client that goes away once its request is read cancels the request's
// work.
// A connection that keeps the listener waiting past `limits` is closed. A request whose framing
// is unclear or whose head or body cannot be parsed is answered 400 (a head too large 431) and
// the connection closed.
// `already_read` holds bytes read from the socket before the call.
net::awaitable<void> serve_http1(net::ip::tcp::socket socket, std::string already_read,
                                 std::shared_ptr<const Service> service,
                                 ConnectionLimits limits = {});

} // namespace quav::http
