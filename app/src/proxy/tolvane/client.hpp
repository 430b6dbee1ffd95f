#pragma once
// The pooled HTTP/1.1 client that forwards requests to the remote server.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/client_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolvane {

namespace net = boost::asio;

class ConnectionPool;

struct ClientOptions {
  // How long an idle connection may wait in the pool and still be reused.
  std::chrono::steady_clock::duration pool_idle_timeout = std::chrono::seconds(90);
};

class HttpClient {
public:
  // `tls` is null for a plain HTTP client.
  HttpClient(ClientOptions options, std::unique_ptr<net::ssl::context> tls, bool tcp_keepalive);
  ~HttpClient();

  // Sends `request`, whose target is an absolute URI, and completes once the response head
  // has arrived; the response body streams from the connection afterwards.
  net::awaitable<boost::system::result<quav::http::Response, ClientError>>
  send(quav::http::Request request);

  // Counters for tests and diagnostics.
  std::uint64_t total_new_connections_nr() const;
  std::uint64_t reused_connections_nr() const;
  std::size_t idle_connections_nr() const;

private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<net::ssl::context> tls_;
  bool tcp_keepalive_;
};

} // namespace tolvane
