#pragma once
// The pooled HTTP/1.1 client bound to one origin server.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/connection.hpp"
#include "proxy/tolvane/connection_pool.hpp"
#include "proxy/tolvane/error.hpp"
#include "proxy/tolvane/tls_context.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <memory>

namespace tolvane {

struct ClientOptions {
  // How long an idle connection may wait in the pool and still be reused.
  std::chrono::steady_clock::duration pool_idle_timeout = std::chrono::seconds(90);
};

class HttpClient {
public:
  // `tls` is null for a plain HTTP client; `tcp_keepalive` probes idle connections after 90
  // seconds.
  HttpClient(Origin origin, ClientOptions options, std::unique_ptr<LazyTlsContext> tls,
             bool tcp_keepalive);

  const Origin& origin() const { return origin_; }

  // Sends `request`, whose target is in origin form, to the client's origin and completes once
  // the response head has arrived; the response body streams from the connection afterwards.
  // The client is held until then.
  static net::awaitable<boost::system::result<quav::http::Response, ForwardError>>
  send(std::shared_ptr<HttpClient> client, quav::http::Request request);

  std::size_t idle_connections_nr() const { return pool_->idle_connections_nr(); }

private:
  const Origin origin_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<LazyTlsContext> tls_;
  bool tcp_keepalive_;
};

} // namespace tolvane
