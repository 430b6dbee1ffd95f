#pragma once
// RevProxyFuture: one forwarded request in progress. It yields the remote response or a
// ForwardError, once. Destroying it, or cancelling the coroutine that awaits it, drops the
// upstream request with its connection.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <variant>

namespace tolvane {

namespace net = boost::asio;

using ForwardResult = boost::system::result<quav::http::Response, ForwardError>;

class RevProxyFuture {
public:
  static RevProxyFuture awaiting(net::awaitable<ForwardResult> pending);
  static RevProxyFuture failed(ForwardError error);

  // The result, to be awaited once. A second call is a programming error and aborts.
  net::awaitable<ForwardResult> poll();

private:
  struct Spent {};
  using State = std::variant<net::awaitable<ForwardResult>, ForwardError, Spent>;

  explicit RevProxyFuture(State state) : state_(std::move(state)) {}

  State state_;
};

} // namespace tolvane
