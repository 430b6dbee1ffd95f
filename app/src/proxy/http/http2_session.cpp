/*
 * Spawns the connection's run on its own strand and waits for it to finish. The shared_ptr held in
 * this frame keeps the connection alive until its run ends.
 */
#include "proxy/http/http2_session.hpp"

#include "proxy/http/http2_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quav::http {

net::awaitable<void> serve_http2(net::ip::tcp::socket socket, std::string already_read,
                                 Service service, Http2Options options) {
  const auto connection =
      std::make_shared<Http2Connection>(std::move(socket), std::move(service), options);
  co_await net::co_spawn(connection->strand(), connection->run(std::move(already_read)),
                         net::use_awaitable);
}

} // namespace quav::http
