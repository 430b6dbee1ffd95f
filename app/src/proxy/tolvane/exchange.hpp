#pragma once
// One request/response exchange on one connection, up to the response head.

#include "proxy/tolvane/client_error.hpp"
#include "proxy/tolvane/connection.hpp"
#include "proxy/tolvane/request_body.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/result.hpp>

#include <memory>

namespace tolvane {

namespace http = boost::beast::http;

using OutgoingRequest = http::request<http::buffer_body>;
using ResponseParser = http::response_parser<http::buffer_body>;

struct ExchangeFailure {
  ClientError error;
  // The request may go out again on another connection: a pooled connection failed while the
  // request was being written, or (for a method that may be repeated) before any byte of the
  // response came back; and the body can still be sent from its start.
  bool retryable;
};

// Methods whose request a proxy may send twice (RFC 9110, 9.2.2). Any other request that
// reached the server whole is never sent again: it may have taken effect.
bool may_repeat(http::verb method);

// Writes `request` with its body and reads the final (non-1xx) response head. The parser
// returned holds that head and reads the body from the same connection.
net::awaitable<boost::system::result<std::unique_ptr<ResponseParser>, ExchangeFailure>>
exchange(Connection& connection, OutgoingRequest& request, RequestBody& body);

} // namespace tolvane
