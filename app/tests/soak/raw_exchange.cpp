/*
 * Builds raw HTTP/1.1 requests and runs each exchange over a new loopback connection, turning
 * every failure into a status instead of an error. exchange() races talk() against a timer of
 * `bound`, and ask() drives exchange() to its end on a private event loop. The socket belongs to
 * exchange(), so it outlives talk() and still exists when the losing side of the race is
 * cancelled.
 */
#include "raw_exchange.hpp"
#include "common/use_tuple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quav::soak {

namespace net = boost::asio;
namespace http = boost::beast::http;
using net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

// Status 0 with an empty body covers a failed connect, a failed read and a deliberate abort after
// `abort_after`. The socket is the caller's, so it is closed only when exchange() ends.
net::awaitable<Answer> talk(tcp::socket& socket, std::uint16_t port, const std::string& request,
                            std::optional<std::chrono::milliseconds> abort_after) {
  auto [connect_ec] = co_await socket.async_connect(
      tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), quav::use_tuple);
  if (connect_ec)
    co_return Answer{};
  co_await net::async_write(socket, net::buffer(request), quav::use_tuple);
  if (abort_after) {
    net::steady_timer timer(socket.get_executor(), *abort_after);
    co_await timer.async_wait(quav::use_tuple);
    co_return Answer{};
  }
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body above 64 MiB makes the read fail, which gives status 0.
  parser.body_limit(64 * 1024 * 1024);
  auto [read_ec, read] = co_await http::async_read(socket, buffer, parser, quav::use_tuple);
  // A request that is refused early may not be written whole; an answer may still be there.
  if (read_ec)
    co_return Answer{};
  co_return Answer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
}

} // namespace

net::awaitable<Answer> exchange(std::uint16_t port, std::string request, ExchangeOptions options) {
  tcp::socket socket(co_await net::this_coro::executor);
  net::steady_timer limit(socket.get_executor(), options.bound);
  // Whichever finishes first wins and the other is cancelled. Against an upstream that never
  // answers, the 15 s default timer wins and the answer is -1.
  auto outcome = co_await (talk(socket, port, request, options.abort_after) ||
                           limit.async_wait(quav::use_tuple));
  if (outcome.index() == 1)
    co_return Answer{-1, {}};
  co_return std::get<0>(std::move(outcome));
}

Answer ask(std::uint16_t port, std::string request, ExchangeOptions options) {
  net::io_context io;
  // run() returns once exchange() has ended on this single-threaded loop, and get() then returns
  // its answer or rethrows what it threw.
  auto answer = net::co_spawn(io, exchange(port, std::move(request), options), net::use_future);
  io.run();
  return answer.get();
}

std::string get_request(std::string_view target, std::string_view extra_headers) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += extra_headers;
  request += "Connection: close\r\n\r\n";
  return request;
}

} // namespace quav::soak
