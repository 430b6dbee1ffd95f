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

struct Exchanged {
  // Holds the final response head and reads the body from the same connection.
  std::unique_ptr<ResponseParser> parser;
  // Only a connection that took the whole request can carry another one.
  bool request_sent_whole = false;
};

// Writes `request` with its body while it reads the response, up to the final (non-1xx) head.
// A final answer that comes while the body is still going out ends the sending: the server has
// no use for the rest.
net::awaitable<boost::system::result<Exchanged, ExchangeFailure>>
exchange(Connection& connection, OutgoingRequest& request, RequestBody& body);

} // namespace tolvane
