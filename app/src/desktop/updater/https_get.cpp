/*
 * Fetches an https address with Beast over OpenSSL inside a coroutine. On each hop https_get
 * splits the URL with parse_https and binds the expected host name or address to the TLS session
 * with expect_host. open_connection then connects, directly or through a proxy tunnel chosen by
 * proxy_for. Then comes the handshake and a GET, and only the head is read at first. A 3xx answer
 * with a Location header is resolved against the current URL and starts a new connection. Any
 * other status but 200 is returned as it is. A 200 body streams through a fixed buffer into the
 * BodySink. Each failing step becomes a Problem that names the authority and the step.
 */
#include "desktop/updater/https_get.hpp"

#include "desktop/updater/proxy_env.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>

namespace quav::desktop::updater {
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
namespace {

// A completion token that returns the error code in a tuple instead of throwing, so each step can
// turn it into a Problem.
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);
// redirects counts the hops already followed: on the sixth redirect answer it equals 5 and the
// fetch fails, so at most six requests are sent.
constexpr int max_redirects = 5;

// host is the bare name or address for lookup and certificate checks; port defaults to "443";
// authority is the encoded host[:port] for the Host header and for messages; target is the encoded
// path and query.
struct Address {
  std::string host;
  std::string port;
  std::string authority;
  std::string target;
};

Result<Address> parse_https(const urls::url_view& url) {
  if (url.scheme_id() != urls::scheme::https || url.host_address().empty())
    return Problem{"not an https address: " + std::string(url.buffer())};
  Address address;
  address.host = url.host_address();
  address.port = url.has_port() ? std::string(url.port()) : "443";
  address.authority = url.encoded_host_and_port();
  address.target = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
  return address;
}

// make_address only tells the two kinds apart: an IP literal is matched against the certificate's
// address entries and sends no SNI, while a name is sent as SNI and also set as the name the
// certificate must carry.
Result<> expect_host(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return Problem{"cannot check the server's address " + host};
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
    return Problem{"cannot check the server's name " + host};
  return {};
}

// A deadline that expired in tcp_stream gets its own message, apart from other errors.
Problem network_problem(const Address& address, std::string_view step,
                        boost::system::error_code ec) {
  if (ec == beast::error::timeout)
    return Problem{"https://" + address.authority + " did not answer in time (" +
                   std::string(step) + ")"};
  return Problem{"https://" + address.authority + ": " + std::string(step) +
                 " failed: " + ec.message()};
}

// Connects to the server, or to the proxy and through a CONNECT tunnel to the server.
net::awaitable<Result<>> open_connection(beast::tcp_stream& stream, const Address& address,
                                         std::chrono::steady_clock::duration timeout) {
  // An error from proxy_for ends the attempt; an empty value means a direct connection.
  auto proxy = proxy_for(address.host);
  if (!proxy)
    co_return proxy.error();
  const std::string& host = *proxy ? (*proxy)->host : address.host;
  const std::string& port = *proxy ? (*proxy)->port : address.port;

  // Through a proxy it is the proxy that is looked up and connected to, not the server.
  tcp::resolver resolver(stream.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, as_tuple);
  if (resolve_ec)
    co_return network_problem(address, "name lookup", resolve_ec);
  // The deadline covers the stream's operations from here on; the name lookup above runs without
  // it.
  stream.expires_after(timeout);
  if (auto [ec, _] = co_await stream.async_connect(endpoints, as_tuple); ec)
    co_return network_problem(address, "connect", ec);
  if (!*proxy)
    co_return Result<>{};

  // CONNECT takes the server as host:port in authority form, over HTTP/1.1.
  http::request<http::empty_body> tunnel{http::verb::connect, address.host + ":" + address.port,
                                         11};
  tunnel.set(http::field::host, address.host + ":" + address.port);
  if (!(*proxy)->authorization.empty())
    tunnel.set(http::field::proxy_authorization, (*proxy)->authorization);
  stream.expires_after(timeout);
  if (auto [ec, _] = co_await http::async_write(stream, tunnel, as_tuple); ec)
    co_return network_problem(address, "proxy request", ec);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.skip(true); // a tunnel's answer has no body
  stream.expires_after(timeout);
  if (auto [ec, _] = co_await http::async_read_header(stream, buffer, answer, as_tuple); ec)
    co_return network_problem(address, "proxy answer", ec);
  // Any status but 200 refuses the tunnel. Bytes buffered past the head would be lost with this
  // local buffer, because the TLS layer reads from the socket itself, so they also count as a
  // refusal.
  if (answer.get().result() != http::status::ok || buffer.size() != 0)
    co_return Problem{"the proxy " + host + ":" + port + " refused the tunnel to " +
                      address.authority + " (" + std::to_string(answer.get().result_int()) + ")"};
  co_return Result<>{};
}

} // namespace

// With verify_peer the handshake fails on a chain the store does not vouch for; expect_host adds
// the name or address check per connection.
net::ssl::context make_tls_context() {
  net::ssl::context tls(net::ssl::context::tls_client);
  // The system store; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR here.
  SSL_CTX_set_default_verify_paths(tls.native_handle());
  tls.set_verify_mode(net::ssl::verify_peer);
  return tls;
}

net::awaitable<Result<unsigned>> https_get(net::ssl::context& tls, std::string url_text,
                                           std::chrono::steady_clock::duration timeout,
                                           BodySink sink) {
  auto parsed = urls::parse_uri(url_text);
  if (!parsed)
    co_return Problem{"not an address: " + url_text};
  // An owned copy, so that each redirect can replace it.
  urls::url url = *parsed;
  auto executor = co_await net::this_coro::executor;

  for (int redirects = 0;; ++redirects) {
    auto address = parse_https(url);
    if (!address)
      co_return address.error();

    // Each hop builds a new stream and connection; nothing carries over between redirects.
    beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
    // Must come before the handshake, so that SNI is sent and the name is checked in it.
    if (auto checked = expect_host(stream.native_handle(), address->host); !checked)
      co_return checked.error();
    auto& tcp_layer = beast::get_lowest_layer(stream);
    if (auto opened = co_await open_connection(tcp_layer, *address, timeout); !opened)
      co_return opened.error();
    // Each step resets the deadline, so a slow download that keeps moving is never cut off as a
    // whole.
    tcp_layer.expires_after(timeout);
    if (auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, as_tuple); ec)
      co_return network_problem(*address, "TLS handshake", ec);

    http::request<http::empty_body> request{http::verb::get, address->target, 11};
    request.set(http::field::host, address->authority);
    request.set(http::field::user_agent, "quav-proxy-updater");
    tcp_layer.expires_after(timeout);
    if (auto [ec, _] = co_await http::async_write(stream, request, as_tuple); ec)
      co_return network_problem(*address, "request", ec);

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // boost::none lifts Beast's default body limit, so packages of any size can be read.
    parser.body_limit(boost::none);
    tcp_layer.expires_after(timeout);
    if (auto [ec, _] = co_await http::async_read_header(stream, buffer, parser, as_tuple); ec)
      co_return network_problem(*address, "response", ec);

    const auto& head = parser.get();
    auto status = head.result_int();
    // A 3xx answer without Location falls through and is returned as its status, because it is not
    // 200.
    if (status >= 300 && status < 400 && head.count(http::field::location) != 0) {
      if (redirects == max_redirects)
        co_return Problem{"too many redirects from " + url_text};
      auto location = urls::parse_uri_reference(head[http::field::location]);
      urls::url next;
      if (!location || !urls::resolve(url, *location, next))
        co_return Problem{"a redirect to an invalid address from " + std::string(url.buffer())};
      url = next;
      continue;
    }
    if (status != 200)
      co_return status;

    // Chunked or close-delimited bodies have no length, and begin gets nullopt.
    auto length = parser.content_length();
    if (auto begun = sink.begin(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
        !begun)
      co_return begun.error();
    std::array<char, 64 * 1024> chunk;
    // Each read points the body at the whole 64 KiB chunk. need_buffer only means the chunk filled
    // up, and it is not an error.
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      tcp_layer.expires_after(timeout);
      auto [ec, _] = co_await http::async_read(stream, buffer, parser, as_tuple);
      if (ec && ec != http::error::need_buffer)
        co_return network_problem(*address, "download", ec);
      // body().size counts down what was left unfilled: if 24576 of 65536 bytes remain, 40960 were
      // received.
      auto received = chunk.size() - parser.get().body().size;
      if (auto written = sink.write({chunk.data(), received}); !written)
        co_return written.error();
    }
    // Only 200 reaches this point, after the body is complete.
    co_return status;
  }
}

} // namespace quav::desktop::updater
