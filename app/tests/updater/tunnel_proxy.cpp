/*
 * Implements a plain-HTTP proxy for tests. Each accepted connection runs a detached session
 * coroutine that reads one request header, records its target and Proxy-Authorization header, and
 * then either refuses with the configured status or opens a CONNECT tunnel. For a tunnel it
 * resolves and connects to the named host and port, confirms with 200, and hands both sockets to
 * two pump coroutines. These copy bytes in opposite directions until each side ends. The recorded
 * targets let a test tell whether a client went through the proxy and where it asked to go.
 */
#include "tunnel_proxy.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>

namespace quav::desktop::updater::test {
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;
namespace {

// Copies from `from` to `to` in chunks of up to 16 KiB until a read fails (end of stream included)
// or a write fails. It then half-closes the sending side of `to`, so the far peer sees end of
// stream while the other direction can still flow.
net::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(net::buffer(chunk), use_tuple);
    if (read_ec)
      break;
    if (auto [write_ec, _] = co_await net::async_write(to, net::buffer(chunk.data(), n), use_tuple);
        write_ec)
      break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace

TunnelProxy::TunnelProxy(net::io_context& io, unsigned status)
    : status_(status), listener_(io, 0, [this, &io](tcp::socket socket) {
        net::co_spawn(io, session(std::move(socket)), net::detached);
      }) {}

net::awaitable<void> TunnelProxy::session(tcp::socket client) {
  boost::beast::flat_buffer buffer;
  http::request_parser<http::empty_body> request;
  // A client that closes early or sends a malformed header ends the session with nothing recorded.
  if (auto [ec, _] = co_await http::async_read_header(client, buffer, request, use_tuple); ec)
    co_return;
  std::string target(request.get().target());
  targets_.push_back(target);
  // A missing header yields an empty string, so authorizations() stays index-aligned with
  // targets().
  authorizations_.emplace_back(request.get()[http::field::proxy_authorization]);
  // Any request that is not CONNECT, and any status other than 200, gets a bare status line with
  // an empty body before the session ends. For example, status 407 sends "HTTP/1.1 407 No" with
  // Content-Length 0.
  if (request.get().method() != http::verb::connect || status_ != 200) {
    std::string refusal =
        "HTTP/1.1 " + std::to_string(status_) + " No\r\nContent-Length: 0\r\n\r\n";
    co_await net::async_write(client, net::buffer(refusal), use_tuple);
    co_return;
  }
  auto colon = target.rfind(':');
  tcp::resolver resolver(client.get_executor());
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(target.substr(0, colon), target.substr(colon + 1), use_tuple);
  if (resolve_ec)
    co_return;
  tcp::socket upstream(client.get_executor());
  if (auto [ec, _] = co_await net::async_connect(upstream, endpoints, use_tuple); ec)
    co_return;
  std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (auto [ec, _] = co_await net::async_write(client, net::buffer(established), use_tuple); ec)
    co_return;
  // Runs both directions concurrently and resumes only when both pumps have ended. This keeps both
  // sockets alive in this frame for the whole tunnel.
  co_await (pump(client, upstream) && pump(upstream, client));
}

} // namespace quav::desktop::updater::test
