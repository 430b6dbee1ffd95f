#include "support/upstream_server.hpp"
#include "common/use_tuple.hpp"

#include "support/pattern_body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <tuple>

namespace quav::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

// Only this many leading body bytes are kept in ReceivedRequest::body; body_size still counts
// every byte.
constexpr std::size_t kept_body = 64 * 1024;
constexpr int spread_pieces = 5;

// The wait's outcome is dropped, so a timer that is cancelled or fails just ends the sleep.
net::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(quav::use_tuple);
}

// Gives the raw TCP socket of a plain or TLS stream, so peer checks, linger and close act on the
// socket itself.
tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(net::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// Whether the peer has closed or reset the connection, looked at without reading anything.
bool peer_gone(tcp::socket& socket) {
  char byte;
  // MSG_PEEK leaves any byte in the kernel buffer and MSG_DONTWAIT keeps the call from blocking. A
  // return of 0 is an orderly close, and any error other than EAGAIN/EWOULDBLOCK (such as a reset)
  // counts as gone. Pending unread bytes mean the peer is still there.
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

struct UpstreamServer::Impl {
  Impl(UpstreamServer& server, std::shared_ptr<net::ssl::context> tls)
      : server(server), tls(std::move(tls)) {}

  UpstreamServer& server;
  std::shared_ptr<net::ssl::context> tls;
  net::io_context io;
  // Port 0 lets the system pick a free port; the constructor reads it back into port_.
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;

  using RequestParser = http::request_parser<http::buffer_body>;

  template <class Stream>
  net::awaitable<bool> read_request(Stream& stream, beast::flat_buffer& buffer,
                                    ReceivedRequest& received) {
    RequestParser parser;
    // With buffer_body the body goes into read_body's own chunk, and lifting the limit lets
    // uploads of many MiB through without the parser failing.
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, quav::use_tuple);
    if (ec)
      co_return false;
    // Only a request whose head says a body follows is answered early. Bodyless requests take the
    // normal path even when an early answer is set. Returning false ends the session afterwards.
    if (auto early = server.early_answer(); early && !parser.is_done()) {
      co_await answer_early(stream, buffer, parser, *early, received);
      co_return false;
    }
    co_return co_await read_body(stream, buffer, parser, received);
  }

  template <class Stream>
  net::awaitable<void> answer_early(Stream& stream, beast::flat_buffer& buffer,
                                    RequestParser& parser, const EarlyAnswer& early,
                                    ReceivedRequest& received) {
    // The head is recorded before any body is read. record takes a copy, so body bytes read later
    // under `drain` reach only body_bytes_received.
    received.head = parser.get().base();
    server.record(received);
    http::response<http::string_body> answer;
    answer.result(early.status);
    answer.body() = early.body;
    answer.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, answer, quav::use_tuple);
    if (ec)
      co_return;
    // For `close` the session simply returns, and destroying the stream closes it.
    switch (early.then) {
    case EarlyAnswer::Then::close:
      break;
    case EarlyAnswer::Then::hold:
      // Until the server stops.
      co_await sleep_for(std::chrono::hours(1));
      break;
    case EarlyAnswer::Then::drain:
      co_await read_body(stream, buffer, parser, received);
      break;
    }
  }

  template <class Stream>
  net::awaitable<bool> read_body(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                 ReceivedRequest& received) {
    // Each pass hands the parser the whole chunk. Afterwards body().size is the unused part, so
    // the bytes got are the difference: a 65536-byte chunk with 40960 left over gave 24576 bytes.
    std::vector<char> chunk(64 * 1024);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      auto [read_ec, read_n] =
          co_await http::async_read_some(stream, buffer, parser, quav::use_tuple);
      // need_buffer only means the chunk is full, which is normal here.
      if (read_ec && read_ec != http::error::need_buffer)
        co_return false;
      const std::string_view got(chunk.data(), chunk.size() - parser.get().body().size);
      // The pattern check uses the body_size from before this piece, as its offset, so body_size
      // must grow only after it. Once false, the flag stays false.
      received.body_matches_pattern =
          received.body_matches_pattern && matches_pattern(got, received.body_size);
      // Tops the kept copy up to the limit: with 61440 bytes kept and 10240 got, only 4096 are
      // appended.
      if (received.body.size() < kept_body)
        received.body.append(got.substr(0, kept_body - received.body.size()));
      received.body_size += got.size();
      server.body_bytes_received_ += got.size();
    }
    // Keep-alive and the head are read only after the whole body is parsed.
    received.keep_alive = parser.keep_alive();
    received.head = parser.get().base();
    co_return true;
  }

  template <class Stream>
  net::awaitable<bool> write_reply(Stream& stream, const Reply& reply, bool keep_alive,
                                   bool head_only) {
    http::response<http::buffer_body> response;
    response.result(reply.status);
    for (const auto& [name, value] : reply.headers)
      response.insert(name, value);
    // A nonzero pattern_body_size wins over `body`; zero means the literal body is sent.
    const bool pattern = reply.pattern_body_size != 0;
    const std::uint64_t size = pattern ? reply.pattern_body_size : reply.body.size();
    // When the script's headers ask for chunked encoding, no Content-Length is set and the
    // serializer frames the pieces itself.
    if (!response.chunked())
      response.content_length(size);
    if (!keep_alive)
      response.keep_alive(false);

    http::response_serializer<http::buffer_body> serializer(response);
    // Marking more body as coming lets the head go out alone before any body piece is supplied.
    response.body().more = true;
    auto [ec, n] = co_await http::async_write_header(stream, serializer, quav::use_tuple);
    // A HEAD request gets only the head, still carrying the full body's Content-Length, and counts
    // as success when that write worked.
    if (ec || head_only)
      co_return !ec;
    std::string chunk;
    std::uint64_t sent = 0;
    while (!serializer.is_done()) {
      // Once `sent` reaches pause_body_after, this polls every millisecond until release_body() is
      // called. It gives up as soon as the peer is gone. The default maximum never pauses.
      while (sent >= reply.pause_body_after && !server.body_released_) {
        if (peer_gone(lowest(stream)))
          co_return false;
        co_await sleep_for(std::chrono::milliseconds(1));
      }
      // A piece stops at the pause point and is at most 64 KiB: with pause_body_after 100000, the
      // pieces are 65536, then 34464, then the pause.
      auto limit = std::min<std::uint64_t>(reply.pause_body_after > sent
                                               ? reply.pause_body_after - sent
                                               : std::numeric_limits<std::uint64_t>::max(),
                                           64 * 1024);
      // Spreading sleeps a fifth of body_spread before each piece and caps it at a fifth of the
      // size, rounded up. With 12 bytes and 500 ms, each 100 ms brings 3 bytes, four times.
      if (reply.body_spread.count() != 0 && sent < size) {
        co_await sleep_for(reply.body_spread / spread_pieces);
        limit = std::min<std::uint64_t>(limit, (size + spread_pieces - 1) / spread_pieces);
      }
      // Once everything is sent, length is 0, and the null data with more=false tells the
      // serializer the body has ended (the last chunk, when chunked).
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, limit));
      if (pattern) {
        chunk.resize(length);
        for (std::size_t i = 0; i < length; ++i)
          chunk[i] = pattern_byte(sent + i);
      } else {
        chunk = reply.body.substr(static_cast<std::size_t>(sent), length);
      }
      response.body().data = length != 0 ? chunk.data() : nullptr;
      response.body().size = chunk.size();
      response.body().more = length != 0;
      auto [write_ec, write_n] = co_await http::async_write(stream, serializer, quav::use_tuple);
      // need_buffer means the serializer took this piece and wants the next one.
      if (write_ec && write_ec != http::error::need_buffer)
        co_return false;
      sent += length;
      server.body_bytes_sent_ += length;
    }
    // These bytes go straight onto the connection, outside any HTTP framing, after the answer is
    // complete.
    if (!reply.unasked.empty()) {
      auto [unasked_ec, unasked_n] =
          co_await net::async_write(stream, net::buffer(reply.unasked), quav::use_tuple);
      co_return !unasked_ec;
    }
    co_return true;
  }

  // The coroutine takes ownership of the stream. The Open guard undoes accept_loop's increment of
  // connections_open_ on every way out.
  template <class Stream> net::awaitable<void> session(Stream stream, std::size_t index) {
    struct Open {
      std::atomic<std::size_t>& count;
      ~Open() { --count; }
    } open{server.connections_open_};
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::server, quav::use_tuple);
      if (ec)
        co_return;
    }
    // One buffer serves the whole connection, so bytes read beyond one request stay for the next.
    beast::flat_buffer buffer;
    for (;;) {
      ReceivedRequest received;
      received.connection = index;
      if (!co_await read_request(stream, buffer, received))
        co_return;
      const bool keep_alive = received.keep_alive;
      server.record(received);
      // The script runs on the io thread, once for each request read.
      const Reply reply = server.script_(received);
      if (reply.action == Reply::Action::hang) {
        std::array<char, 64> sink;
        net::steady_timer limit(co_await net::this_coro::executor, std::chrono::seconds(30));
        // The || operator cancels whichever side is still waiting, so this ends when the peer
        // sends or closes, or after 30 s, and the connection is then dropped.
        co_await (stream.async_read_some(net::buffer(sink), quav::use_tuple) ||
                  limit.async_wait(quav::use_tuple));
        co_return;
      }
      if (reply.action == Reply::Action::reset)
        lowest(stream).set_option(tcp::socket::linger(true, 0));
      if (reply.action != Reply::Action::answer) {
        boost::system::error_code ignored;
        lowest(stream).close(ignored);
        co_return;
      }
      if (reply.head_delay.count() != 0)
        co_await sleep_for(reply.head_delay);
      // A raw reply skips write_reply altogether, and the session never reads another request on
      // that connection.
      if (!reply.raw.empty()) {
        co_await flood(stream, reply);
        co_return;
      }
      const bool head_only = received.head.method() == http::verb::head;
      // The loop reads another request only when the answer went out, keep-alive holds and
      // close_after is unset.
      if (!co_await write_reply(stream, reply, keep_alive, head_only) || !keep_alive ||
          reply.close_after)
        co_return;
    }
  }

  // Writes `raw` once, then repeats `flood` to at least 64 KiB and sends that unit until
  // flood_size is reached or a write fails. With "x" and 256 MiB that is 4096 writes of 65536
  // bytes. `sent` grows by whole units, so it may pass flood_size by up to one unit. Only flood
  // bytes count in body_bytes_sent. The connection is then held open for an hour.
  template <class Stream> net::awaitable<void> flood(Stream& stream, const Reply& reply) {
    auto [ec, n] = co_await net::async_write(stream, net::buffer(reply.raw), quav::use_tuple);
    std::string unit = reply.flood;
    while (!unit.empty() && unit.size() < 64 * 1024)
      unit += reply.flood;
    for (std::uint64_t sent = 0; !ec && !unit.empty() && sent < reply.flood_size; sent += n) {
      std::tie(ec, n) = co_await net::async_write(stream, net::buffer(unit), quav::use_tuple);
      server.body_bytes_sent_ += n;
    }
    co_await sleep_for(std::chrono::hours(1));
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      // An acceptor error, such as when it is closed, ends the loop for good.
      auto [ec, socket] = co_await acceptor.async_accept(quav::use_tuple);
      if (ec)
        co_return;
      ++server.connections_open_;
      // connections_ doubles as the 1-based index of each accepted connection.
      const std::size_t index = ++server.connections_;
      if (tls)
        net::co_spawn(io, session(net::ssl::stream<tcp::socket>(std::move(socket), *tls), index),
                      net::detached);
      else
        net::co_spawn(io, session(std::move(socket), index), net::detached);
    }
  }
};

UpstreamServer::UpstreamServer(Script script, std::shared_ptr<net::ssl::context> tls)
    : script_(std::move(script)), impl_(std::make_unique<Impl>(*this, std::move(tls))) {
  // The port is known before the thread starts, and accept_loop is spawned first so that run() has
  // work and does not return at once.
  port_ = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

UpstreamServer::~UpstreamServer() {
  // stop() makes run() return even while sessions still wait, so the join cannot hang on an open
  // connection.
  impl_->io.stop();
  impl_->thread.join();
}

bool UpstreamServer::connections_end_within(std::chrono::milliseconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  // Polls every 5 ms. It succeeds only once at least one connection has been accepted and none is
  // still open, so with no connection at all it waits out `bound` and returns false.
  while (connections_ == 0 || connections_open_ != 0) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void UpstreamServer::answer_early(EarlyAnswer answer) {
  std::lock_guard lock(mutex_);
  early_ = std::move(answer);
}

std::optional<EarlyAnswer> UpstreamServer::early_answer() const {
  std::lock_guard lock(mutex_);
  return early_;
}

void UpstreamServer::record(ReceivedRequest request) {
  // recording_ is read before taking the lock; a request being recorded when stop_recording() is
  // called may still be kept.
  if (!recording_)
    return;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<ReceivedRequest> UpstreamServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the test can read while sessions keep appending.
  return requests_;
}

std::shared_ptr<net::ssl::context> server_tls_context(const std::string& cert_file,
                                                      const std::string& key_file) {
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  // The chain and key are read as PEM files; these overloads throw when a file cannot be loaded.
  context->use_certificate_chain_file(cert_file);
  context->use_private_key_file(key_file, net::ssl::context::pem);
  return context;
}

} // namespace quav::test
