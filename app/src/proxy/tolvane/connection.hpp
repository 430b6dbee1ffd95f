#pragma once
// One connection to the remote server, plain or TLS, with the read buffer that belongs to it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <string>
#include <variant>

namespace tolvane {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

class Connection {
public:
  using TlsStream = net::ssl::stream<tcp::socket>;

  Connection(std::string pool_key, tcp::socket socket);
  Connection(std::string pool_key, TlsStream stream);

  // Calls `f` with the stream (tcp::socket or TlsStream) and returns what it returns.
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), stream_);
  }

  tcp::socket& socket();
  beast::flat_buffer& buffer() { return buffer_; }
  const std::string& pool_key() const { return pool_key_; }

  // An idle connection has nothing to read; anything readable (EOF, a reset, a TLS
  // close_notify, stray bytes such as an unasked-for 408) means that the server has given it up.
  bool closed_while_idle();

  // Hands the connection over to the event loop of `executor`, so that its I/O completes where
  // its user runs. Only while no operation is pending on it.
  void move_to(const net::any_io_executor& executor);

  bool reused = false; // taken from the pool rather than freshly opened

  // Bounds what waits in the buffer for the parser: a head, a chunk-size line with its
  // extensions, a trailer section. One that does not fit fails the read with
  // http::error::buffer_overflow instead of growing the buffer without end.
  static constexpr std::size_t buffer_limit = 256 * 1024;

private:
  std::string pool_key_;
  std::variant<tcp::socket, TlsStream> stream_;
  beast::flat_buffer buffer_{buffer_limit};
};

// The event loop an executor runs on.
const net::execution_context* loop_of(const net::any_io_executor& executor);

} // namespace tolvane
