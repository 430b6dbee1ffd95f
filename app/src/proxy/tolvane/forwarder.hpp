#pragma once
// The request forwarder: sends a request accepted by the local proxy to the remote server,
// with the same method, path, query, headers and body, and hands back the response.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/client.hpp"
#include "proxy/tolvane/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <string_view>
#include <variant>

namespace tolvane {

// Makes forwarders that share one client, bound to the remote server's scheme and authority.
struct ForwarderBuilder {
  std::shared_ptr<HttpClient> client;
};

// A request service; copies share the one client and its connection pool.
struct Forwarder {
  std::shared_ptr<HttpClient> client;

  // Always answers: the remote response unchanged, or 500 for a ForwardError.
  net::awaitable<quav::http::Response> operator()(quav::http::Request request) const;
};

// Each fails with the URI error when `host` is not, in whole, a URI authority. The HTTPS
// builder sets TLS up on the first connection, whose request fails when that cannot be done.
boost::system::result<ForwarderBuilder> forwarder_builder_http(std::string_view host,
                                                               ClientOptions options = {});
boost::system::result<ForwarderBuilder> forwarder_builder_https(std::string_view host,
                                                                ClientOptions options = {});

Forwarder forwarder_build(const ForwarderBuilder& builder);

using ForwardResult = boost::system::result<quav::http::Response, ForwardError>;

// One forwarded request in progress. It yields the remote response or a ForwardError, once.
// Destroying it, or cancelling the coroutine that awaits it, drops the upstream request with
// its connection.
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

RevProxyFuture forward_request(const Forwarder& forwarder, quav::http::Request request);

// Replaces the request's target by the path and query that the remote server is asked for, in
// origin form and byte for byte, whatever form it came in; or leaves the request as it was and
// reports the URI error.
boost::system::result<void> build_target_uri(quav::http::Request& request);

} // namespace tolvane
