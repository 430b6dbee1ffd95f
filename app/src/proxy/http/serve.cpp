#include "proxy/http/serve.hpp"

#include "common/use_tuple.hpp"
#include "proxy/http/deadlines.hpp"
#include "proxy/http/http1_connection.hpp"
#include "proxy/http/http2_preface.hpp"
#include "proxy/http/http2_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>

namespace quav::http {

namespace {

using tcp = net::ip::tcp;

bool is_peer_failure(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted;
}

bool is_out_of_descriptors(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Connections that wait for a request closed when descriptors run out, spread over the loops:
// enough for the next few clients, few enough to leave the others be.
constexpr std::size_t closed_when_short = 8;
// Time for those closes to run on their loops before the next accept.
constexpr auto pause_after_closing = std::chrono::milliseconds(5);

// HTTP/2 when the connection opens with its preface, HTTP/1.x otherwise.
net::awaitable<void> serve_connection(tcp::socket accepted, std::shared_ptr<const Service> service,
                                      ConnectionLimits limits) {
  beast::flat_buffer first_bytes;
  auto executor = accepted.get_executor();
  // Shared with the time limit, which may run after this task has moved on or ended.
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));
  // The preface counts against the head's time limit too; each protocol keeps its own after it.
  auto preface_limit = Deadlines::of(executor).add(
      Deadlines::Clock::now() + limits.head_timeout, executor,
      [weak = std::weak_ptr(socket)] {
        boost::system::error_code ignored;
        if (auto socket = weak.lock())
          socket->close(ignored);
      },
      Deadlines::Early::when_short);
  auto is_h2 = co_await read_h2_preface(*socket, first_bytes);
  preface_limit.end();
  if (!is_h2)
    co_return;
  auto already_read = beast::buffers_to_string(first_bytes.data());
  if (*is_h2)
    co_await serve_http2(std::move(*socket), std::move(already_read), *service,
                         Http2Options{.limits = limits});
  else
    co_await serve_http1(std::move(*socket), std::move(already_read), std::move(service), limits);
}

void log_connection_end(std::exception_ptr error) {
  if (!error)
    return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::debug("connection ended: {}", e.what());
  }
}

} // namespace

net::awaitable<void> serve(tcp::acceptor acceptor, Service service,
                           std::chrono::steady_clock::duration retry_delay,
                           std::vector<net::any_io_executor> loops, ConnectionLimits limits) {
  auto shared = std::make_shared<const Service>(std::move(service));
  auto executor = co_await net::this_coro::executor;
  std::size_t next_loop = 0;
  auto next_executor = [&] {
    next_loop = (next_loop + 1) % loops.size();
    return loops[next_loop];
  };
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(next_executor(), use_tuple);
    if (!ec) {
      // Heads and body pieces go out as separate writes; waiting to coalesce them only adds
      // a delayed-acknowledgement stall.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection_executor = socket.get_executor();
      net::co_spawn(connection_executor, serve_connection(std::move(socket), shared, limits),
                    log_connection_end);
      continue;
    }
    if (is_peer_failure(ec))
      continue;
    if (is_out_of_descriptors(ec)) {
      const auto per_loop = std::max<std::size_t>(1, closed_when_short / loops.size());
      std::size_t closed = 0;
      for (auto& loop : loops)
        closed += Deadlines::of(loop).expire_early(per_loop);
      if (closed != 0) {
        spdlog::warn("out of descriptors: {} waiting connections closed", closed);
        net::steady_timer pause(executor, pause_after_closing);
        co_await pause.async_wait(net::use_awaitable);
        continue;
      }
    }
    spdlog::error("accept failed: {}", ec.message());
    net::steady_timer pause(executor, retry_delay);
    co_await pause.async_wait(net::use_awaitable);
  }
}

} // namespace quav::http
