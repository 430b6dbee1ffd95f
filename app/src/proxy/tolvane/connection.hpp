#pragma once
// The origin server, one connection to it, and one request/response exchange on a connection.

#include "proxy/tolvane/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// The remote server, parsed once from its scheme and authority text (RFC 3986:
// userinfo@host:port), as connections and requests need it.
struct Origin {
  std::string scheme;      // "http" or "https"
  std::string authority;   // as given
  std::string host;        // for name resolution and certificate checks: IPv6 without brackets
  std::string host_header; // for a request without Host: the port only when not the default
  std::uint16_t port = 0;  // the scheme's default when the authority names none
  bool host_is_ip = false;
};

// Fails with a `uri_errc` when `authority` is not, in whole, a URI authority.
boost::system::result<Origin> parse_origin(std::string_view scheme, std::string_view authority);

class Connection {
public:
  using TlsStream = net::ssl::stream<tcp::socket>;

  explicit Connection(tcp::socket socket) : stream_(std::move(socket)) {}
  explicit Connection(TlsStream stream) : stream_(std::move(stream)) {}

  // Calls `f` with the stream (tcp::socket or TlsStream) and returns what it returns.
  template <class F> decltype(auto) visit(F&& f) { return std::visit(std::forward<F>(f), stream_); }

  tcp::socket& socket();
  // The socket when the connection is plain TCP, null under TLS.
  tcp::socket* plain_socket() { return std::get_if<tcp::socket>(&stream_); }
  beast::flat_buffer& buffer() { return buffer_; }

  // Whether the TLS layer holds received bytes that it has not yet given out; false on plain TCP.
  bool tls_input_at_hand();

  // Hands the connection over to the event loop of `executor`, so that its I/O completes where
  // its user runs. Only while no operation is pending on it.
  void move_to(const net::any_io_executor& executor);

  bool reused = false; // taken from the pool rather than freshly opened

  // Bounds what waits in the buffer for the parser: a head, a chunk-size line with its
  // extensions, a trailer section. One that does not fit fails the read with
  // http::error::buffer_overflow instead of growing the buffer without end.
  static constexpr std::size_t buffer_limit = 256 * 1024;

private:
  std::variant<tcp::socket, TlsStream> stream_;
  beast::flat_buffer buffer_{buffer_limit};
};

// The event loop an executor runs on.
const net::execution_context* loop_of(const net::any_io_executor& executor);

// System resolver, TCP, and with `tls` the TLS handshake. `tcp_keepalive` probes after 90
// seconds of idleness.
net::awaitable<boost::system::result<std::unique_ptr<Connection>, ForwardError>>
open_connection(const Origin& origin, net::ssl::context* tls, bool tcp_keepalive);

class RequestBody;
using OutgoingRequest = http::request<http::buffer_body>;
using ResponseParser = http::response_parser<http::buffer_body>;

struct Exchanged {
  // Holds the final response head and reads the body from the same connection.
  std::unique_ptr<ResponseParser> parser;
  // Only a connection that took the whole request can carry another one.
  bool request_sent_whole = false;
};

// Writes `request` with its body while it reads the response, up to the final (non-1xx) head.
// A final answer that comes while the body is still going out ends the sending: the server has
// no use for the rest. A failure is `resendable` when a pooled connection failed while the
// request was being written, or (for a method that may be repeated) before any byte of the
// response came back, and the body can still be sent from its start.
net::awaitable<boost::system::result<Exchanged, ForwardError>>
exchange(Connection& connection, OutgoingRequest& request, RequestBody& body);

} // namespace tolvane
