/*
 * Serves scripted HTTP/1.1 answers on an ephemeral loopback port from one background thread, and
 * records when each request carrying x-soak-id arrives. The constructor binds the acceptor, spawns
 * accept_all(), then starts the thread running io_. accept_all() spawns a detached serve() for
 * each connection, and serve() picks its answer from the request path. UpstreamSession is a friend
 * so these coroutines can reach io_, the acceptor and note(). The arrivals are guarded by a mutex
 * because arrivals() reads them from other threads.
 */
#include "scripted_upstream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace quav::soak {

namespace net = boost::asio;
namespace http = boost::beast::http;
using net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view ok_head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

// Reads the digits after the first "ms=" anywhere in the target, so "/slow-head?ms=250" gives 250
// ms. A missing "ms=" or a non-numeric value gives 0.
std::chrono::milliseconds query_ms(std::string_view target) {
  auto at = target.find("ms=");
  unsigned value = 0;
  if (at != std::string_view::npos)
    std::from_chars(target.data() + at + 3, target.data() + target.size(), value);
  return std::chrono::milliseconds(value);
}

net::awaitable<void> pause(std::chrono::milliseconds delay) {
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  co_await timer.async_wait(tuple);
}

net::awaitable<bool> write_text(tcp::socket& socket, std::string_view text) {
  auto [ec, n] = co_await net::async_write(socket, net::buffer(text), tuple);
  co_return !ec;
}

} // namespace

struct UpstreamSession {
  static net::awaitable<void> serve(ScriptedUpstream& upstream, tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A fresh parser is made for each request, but the buffer lives across the loop, so bytes
      // read past one header stay for the next request.
      http::request_parser<http::empty_body> parser;
      auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, tuple);
      if (ec)
        co_return;
      const auto& request = parser.get();
      if (auto id = request.find("x-soak-id"); id != request.end()) {
        std::uint64_t value = 0;
        // A value that does not parse is noted as id 0.
        std::from_chars(id->value().data(), id->value().data() + id->value().size(), value);
        upstream.note(value);
      }
      std::string_view target = request.target();
      std::string_view path = target.substr(0, target.find('?'));
      if (path == "/reset") {
        boost::system::error_code ignored;
        // Linger on with a zero timeout makes close() send a reset instead of an orderly shutdown.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return;
      }
      if (path == "/hang") {
        std::array<char, 64> sink;
        net::steady_timer limit(socket.get_executor(), std::chrono::seconds(30));
        // Ends when the peer sends anything or closes, or after 30 s, whichever comes first;
        // nothing is ever written.
        co_await (socket.async_read_some(net::buffer(sink), tuple) || limit.async_wait(tuple));
        co_return;
      }
      // After the pause this falls through to the plain 200 "okay" below, as /fast and every other
      // path do.
      if (path == "/slow-head")
        co_await pause(query_ms(target));
      if (path == "/slow-body") {
        constexpr int pieces = 5;
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(slow_body_size) + "\r\n\r\n";
        bool written = co_await write_text(socket, head);
        if (!written)
          co_return;
        // Sends 5000 bytes as 5 pieces of 1000 'b's. With ms=600, each piece follows a 120 ms
        // pause.
        std::string piece(slow_body_size / pieces, 'b');
        for (int i = 0; i < pieces; ++i) {
          co_await pause(query_ms(target) / pieces);
          written = co_await write_text(socket, piece);
          if (!written)
            co_return;
        }
      } else {
        bool written = co_await write_text(socket, std::string(ok_head) + "okay");
        if (!written)
          co_return;
      }
      // With "Connection: close" the coroutine returns, and destroying the socket closes the
      // connection.
      if (!request.keep_alive())
        co_return;
    }
  }

  static net::awaitable<void> accept_all(ScriptedUpstream& upstream) {
    for (;;) {
      auto [ec, socket] = co_await upstream.acceptor_.async_accept(tuple);
      // Aborted means the acceptor was closed or cancelled. Other accept errors are skipped and
      // accepting goes on.
      if (ec == net::error::operation_aborted)
        co_return;
      if (!ec)
        net::co_spawn(upstream.io_, serve(upstream, std::move(socket)), net::detached);
    }
  }
};

ScriptedUpstream::ScriptedUpstream()
    : acceptor_(io_, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  net::co_spawn(io_, UpstreamSession::accept_all(*this), net::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedUpstream::~ScriptedUpstream() {
  io_.stop();
  thread_.join();
}

void ScriptedUpstream::reserve(std::size_t count) {
  std::lock_guard lock(mutex_);
  arrivals_.reserve(count);
}

void ScriptedUpstream::note(std::uint64_t id) {
  // The time is taken before the lock, so waiting for the lock does not delay the recorded
  // arrival.
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  arrivals_.push_back({id, now});
}

std::vector<Arrival> ScriptedUpstream::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

} // namespace quav::soak
