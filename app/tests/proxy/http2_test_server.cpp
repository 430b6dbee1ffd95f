/*
 * Runs a loopback HTTP/2 server for tests. The constructor binds port 0 so the system picks a free
 * port, spawns the accept coroutine and starts two threads on the same io_context. Each accepted
 * socket gets its own coroutine, which checks for the HTTP/2 preface and hands the socket to
 * serve_http2 together with the bytes already read. Chunked string bodies and a helper that reads
 * a body to its end complete the file.
 */
#include "http2_test_server.hpp"

#include "proxy/http/http2_preface.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>

namespace quav::http::test {
namespace {

class StringBody final : public BodyReader {
public:
  StringBody(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}

  net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) override {
    const auto n = net::buffer_copy(
        buffer, net::buffer(text_.data() + offset_, std::min(piece_, text_.size() - offset_)));
    offset_ += n;
    co_return n;
  }

private:
  std::string text_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

} // namespace

Http2TestServer::Http2TestServer(Service service, Http2Options options)
    : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}), service_(std::move(service)),
      options_(options), port_(acceptor_.local_endpoint().port()) {
  net::co_spawn(io_, accept_loop(), net::detached);
  for (int i = 0; i < 2; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Http2TestServer::~Http2TestServer() {
  // The context is stopped before joining, because the pending accept would otherwise keep io_.run
  // from returning.
  io_.stop();
  for (auto& thread : threads_) {
    thread.join();
  }
}

net::awaitable<void> Http2TestServer::accept_loop() {
  for (;;) {
    auto socket = co_await acceptor_.async_accept(net::use_awaitable);
    net::co_spawn(io_, serve(std::move(socket)), net::detached);
  }
}

net::awaitable<void> Http2TestServer::serve(net::ip::tcp::socket socket) {
  beast::flat_buffer buffer;
  const auto is_h2 = co_await read_h2_preface(socket, buffer);
  // Without the preface, or on a read error, the coroutine ends and the socket closes as it leaves
  // scope.
  if (is_h2 && *is_h2) {
    // The bytes the preface check already pulled into `buffer` are passed on, so the session does
    // not lose them.
    co_await serve_http2(std::move(socket), beast::buffers_to_string(buffer.data()), service_,
                         options_);
  }
}

Body string_body(std::string text, std::size_t piece) {
  return std::make_unique<StringBody>(std::move(text), piece);
}

net::awaitable<std::string> read_all(BodyReader& body) {
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    const auto n = co_await body.read_some(net::buffer(buffer));
    // An error and a zero-length read both end the loop with the text gathered so far.
    if (!n || *n == 0) {
      co_return text;
    }
    text.append(buffer.data(), *n);
  }
}

} // namespace quav::http::test
