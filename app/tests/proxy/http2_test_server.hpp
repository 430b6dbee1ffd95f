#pragma once
// A loopback listener that serves every connection opening with the HTTP/2 preface through
// serve_http2, on an io_context run by two threads.

#include "proxy/http/http2_session.hpp"
#include "proxy/http/message.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quav::http::test {

class Http2TestServer {
public:
  explicit Http2TestServer(Service service, Http2Options options = {});
  ~Http2TestServer();
  Http2TestServer(const Http2TestServer&) = delete;
  Http2TestServer& operator=(const Http2TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  net::any_io_executor executor() { return io_.get_executor(); }

private:
  net::awaitable<void> accept_loop();
  net::awaitable<void> serve(net::ip::tcp::socket socket);

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  Service service_;
  Http2Options options_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// A body made of `text`, handed out in pieces of at most `piece` bytes.
Body string_body(std::string text, std::size_t piece = 4096);

// Reads a body to its end; an error ends the text early.
net::awaitable<std::string> read_all(BodyReader& body);

} // namespace quav::http::test
