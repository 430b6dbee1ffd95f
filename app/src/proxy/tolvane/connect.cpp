/*
 * Opens a connection to an authority. It resolves the host with the system resolver, connects over
 * TCP and sets socket options, and when the settings carry a TLS context it sets SNI and the
 * certificate identity before the client handshake. A failure in the TCP steps is reported as kind
 * connect, and one in the TLS steps as tls_handshake, each with the underlying error code. On
 * success the socket or TLS stream is moved into a new Connection that carries the pool key.
 */
#include "proxy/tolvane/connect.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tolvane {
namespace {

using quav::use_tuple;
using Result = boost::system::result<std::unique_ptr<Connection>, ClientError>;
using keepalive_idle = net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
// The TCP_KEEPIDLE value, in seconds: with keepalive on, probing starts after 90 seconds without
// traffic.
constexpr int keepalive_idle_seconds = 90;

// Nagle's algorithm is always disabled, while keepalive and its idle time are set only on request.
// The function stops at the first option that fails and returns that error, or an empty code.
boost::system::error_code set_socket_options(tcp::socket& socket, bool keepalive) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (!ec && keepalive) {
    socket.set_option(tcp::socket::keep_alive(true), ec);
    if (!ec)
      socket.set_option(keepalive_idle(keepalive_idle_seconds), ec);
  }
  return ec;
}

boost::system::error_code last_ssl_error() {
  // Takes the earliest error off OpenSSL's per-thread queue and wraps it in Asio's SSL category,
  // so its message comes from OpenSSL.
  return {static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()};
}

// Server name for SNI (names only) and the identity that the certificate must carry.
boost::system::error_code prepare_tls(Connection::TlsStream& stream, const Authority& authority) {
  // These are the SSL object's own verification parameters, so changes to them apply to this
  // connection's handshake.
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  // An IP literal is not sent as SNI. The certificate must carry the address itself.
  if (authority.host_is_ip) {
    if (::X509_VERIFY_PARAM_set1_ip_asc(param, authority.host.c_str()) != 1)
      return last_ssl_error();
    return {};
  }
  // For a name, SNI lets the server pick its certificate, and set1_host makes verification demand
  // a match with this name.
  if (::SSL_set_tlsext_host_name(ssl, authority.host.c_str()) != 1 ||
      ::X509_VERIFY_PARAM_set1_host(param, authority.host.c_str(), authority.host.size()) != 1)
    return last_ssl_error();
  return {};
}

net::awaitable<boost::system::result<tcp::socket>> connect_tcp(const Authority& authority,
                                                               std::uint16_t port,
                                                               bool keepalive) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(authority.host, std::to_string(port), use_tuple);
  if (resolve_ec)
    co_return resolve_ec;
  tcp::socket socket(executor);
  // Tries the resolved endpoints in order and stops at the first that accepts.
  auto [connect_ec, endpoint] = co_await net::async_connect(socket, endpoints, use_tuple);
  if (connect_ec)
    co_return connect_ec;
  if (auto ec = set_socket_options(socket, keepalive))
    co_return ec;
  co_return socket;
}

} // namespace

net::awaitable<Result> open_connection(const ConnectSettings& settings, const Authority& authority,
                                       std::uint16_t port, std::string pool_key) {
  auto socket = co_await connect_tcp(authority, port, settings.tcp_keepalive);
  if (!socket)
    co_return ClientError{ClientErrorKind::connect, socket.error()};
  if (!settings.tls)
    co_return std::make_unique<Connection>(std::move(pool_key), std::move(*socket));

  Connection::TlsStream stream(std::move(*socket), *settings.tls);
  if (auto ec = prepare_tls(stream, authority))
    co_return ClientError{ClientErrorKind::tls_handshake, ec};
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple);
  if (ec)
    co_return ClientError{ClientErrorKind::tls_handshake, ec};
  co_return std::make_unique<Connection>(std::move(pool_key), std::move(stream));
}

} // namespace tolvane
