#pragma once
// The pooled HTTP/1.1 client bound to one origin server, and its pool of idle connections.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/connection.hpp"
#include "proxy/tolvane/error.hpp"
#include "proxy/tolvane/tls_context.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

struct ClientOptions {
  // How long an idle connection may wait in the pool and still be reused.
  std::chrono::steady_clock::duration pool_idle_timeout = std::chrono::seconds(90);
};

// Idle connections to the client's origin, oldest first; shared by every request of the client.
class ConnectionPool {
public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_timeout) : idle_timeout_(idle_timeout) {}

  // The most recently idled live connection, preferring one served by the event loop `executor`
  // runs on (so its I/O needs no hand-over between threads), or null. Connections idle for
  // longer than the idle time-out, or closed by the server, are discarded on the way.
  std::unique_ptr<Connection> take(const net::any_io_executor& executor);
  void put(std::unique_ptr<Connection> connection);

  std::size_t idle_connections_nr() const;

private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
  };

  // Moves the connections idle for too long into `expired`, to be closed outside the lock.
  void expire(Clock::time_point now, std::vector<Idle>& expired);

  const Clock::duration idle_timeout_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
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
