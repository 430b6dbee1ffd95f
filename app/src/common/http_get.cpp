/*
 * Performs an HTTP or HTTPS GET and returns the final status. http_get parses the address and
 * loops over redirects, calling get_once once per hop. get_once picks a proxy from the environment
 * and opens a plain or TLS stream through open_connection, which makes a CONNECT tunnel when https
 * goes through a proxy. exchange then writes the request, reads the head and streams a 200 body
 * into the sink. Every network step rearms the stream's timer through arm, and each failure
 * becomes a Problem naming the origin and the step.
 */
#include "common/http_get.hpp"

#include "common/proxy_env.hpp"
#include "common/use_tuple.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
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

#include <algorithm>
#include <array>

namespace quav {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
namespace {

// The parts of one hop's address that the connection and the request need; host and port are what
// gets connected to, authority is what the Host header and messages show.
struct Address {
  bool tls = false;
  std::string scheme;
  std::string host;
  std::string port;
  std::string authority;
  std::string target;
};

Result<Address> parse_address(const urls::url_view& url, bool https_only) {
  const bool tls = url.scheme_id() == urls::scheme::https;
  const bool plain = url.scheme_id() == urls::scheme::http && !https_only;
  if ((!tls && !plain) || url.host_address().empty())
    return Problem{std::string(https_only ? "not an https address: " : "not an http(s) address: ") +
                   std::string(url.buffer())};
  Address address;
  address.tls = tls;
  address.scheme = tls ? "https" : "http";
  address.host = url.host_address();
  address.port = url.has_port() ? std::string(url.port()) : tls ? "443" : "80";
  address.authority = url.encoded_host_and_port();
  address.target = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
  return address;
}

// These are the statuses whose Location header is read and followed; any other status, including
// 304, ends the loop in http_get.
bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Arms the stream's timer for one step, within the whole exchange's deadline if there is one.
void arm(beast::tcp_stream& stream, const GetLimits& limits) {
  // Example: with a 10 s step and a deadline 3 s away, the timer fires in 3 s; without a deadline,
  // in 10 s.
  const auto step_end = std::chrono::steady_clock::now() + limits.step;
  stream.expires_at(limits.deadline ? std::min(step_end, *limits.deadline) : step_end);
}

// An IP literal is checked as an address in the certificate and sends no SNI. A name is sent as
// SNI and checked against the certificate's names. Must run on the SSL object before the
// handshake.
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

// A timeout from the stream's timer gets its own message; any other error carries the system's
// text.
Problem network_problem(const Address& address, std::string_view step,
                        boost::system::error_code ec) {
  const auto origin = address.scheme + "://" + address.authority;
  if (ec == beast::error::timeout)
    return Problem{origin + " did not answer in time (" + std::string(step) + ")"};
  return Problem{origin + ": " + std::string(step) + " failed: " + ec.message()};
}

// Connects to the server, or to the proxy; for https, through a CONNECT tunnel to the server.
net::awaitable<Result<>> open_connection(beast::tcp_stream& stream, const Address& address,
                                         const std::optional<HttpProxy>& proxy,
                                         const GetLimits& limits) {
  // With a proxy, the name lookup and the TCP connect go to the proxy, not to the server.
  const std::string& host = proxy ? proxy->host : address.host;
  const std::string& port = proxy ? proxy->port : address.port;

  tcp::resolver resolver(stream.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
  if (resolve_ec)
    co_return network_problem(address, "name lookup", resolve_ec);
  // The timer is armed only after the lookup, so it bounds the connect and not the resolution.
  arm(stream, limits);
  if (auto [ec, _] = co_await stream.async_connect(endpoints, use_tuple); ec)
    co_return network_problem(address, "connect", ec);
  // Plain http through a proxy needs no tunnel: exchange sends an absolute-form request instead.
  if (!proxy || !address.tls)
    co_return Result<>{};

  // The CONNECT target is host:port in authority form, with the port always written out, even the
  // default one.
  http::request<http::empty_body> tunnel{http::verb::connect, address.host + ":" + address.port,
                                         11};
  tunnel.set(http::field::host, address.host + ":" + address.port);
  if (!proxy->authorization.empty())
    tunnel.set(http::field::proxy_authorization, proxy->authorization);
  arm(stream, limits);
  if (auto [ec, _] = co_await http::async_write(stream, tunnel, use_tuple); ec)
    co_return network_problem(address, "proxy request", ec);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.skip(true); // a tunnel's answer has no body
  arm(stream, limits);
  if (auto [ec, _] = co_await http::async_read_header(stream, buffer, answer, use_tuple); ec)
    co_return network_problem(address, "proxy answer", ec);
  // Any bytes read past the proxy's header would be lost with this local buffer before the TLS
  // handshake, so they are refused, as is any status but 200.
  if (answer.get().result() != http::status::ok || buffer.size() != 0)
    co_return Problem{"the proxy " + host + ":" + port + " refused the tunnel to " +
                      address.authority + " (" + std::to_string(answer.get().result_int()) + ")"};
  co_return Result<>{};
}

// status is the answer's status code; location is set only for a followed redirect status, and
// stays empty when that answer has no Location header.
struct Answer {
  unsigned status = 0;
  std::string location; // of a redirect to follow
};

// Sends the GET on an open connection and reads the answer's head, and a 200 answer's body
// into `sink`. A plain request through a proxy names the whole address.
template <class Stream>
net::awaitable<Result<Answer>> exchange(Stream& stream, const Address& address,
                                        const std::optional<HttpProxy>& proxy,
                                        const GetLimits& limits, BodySink& sink) {
  auto& tcp_layer = beast::get_lowest_layer(stream);
  const bool absolute = proxy && !address.tls;
  http::request<http::empty_body> request{
      http::verb::get, absolute ? "http://" + address.authority + address.target : address.target,
      11};
  request.set(http::field::host, address.authority);
  request.set(http::field::user_agent, "quav-proxy");
  // Proxy credentials go here only in absolute form; for https they were sent with the CONNECT.
  if (absolute && !proxy->authorization.empty())
    request.set(http::field::proxy_authorization, proxy->authorization);
  arm(tcp_layer, limits);
  if (auto [ec, _] = co_await http::async_write(stream, request, use_tuple); ec)
    co_return network_problem(address, "request", ec);

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Lifts Beast's default body size limit, so a body of any length streams to the sink.
  parser.body_limit(boost::none);
  arm(tcp_layer, limits);
  if (auto [ec, _] = co_await http::async_read_header(stream, buffer, parser, use_tuple); ec)
    co_return network_problem(address, "response", ec);

  const auto& head = parser.get();
  Answer answer{head.result_int(), {}};
  if (is_followed_redirect(answer.status))
    answer.location = head[http::field::location];
  // A redirect, any other status, or a sink without begin returns right after the head, leaving
  // the body unread.
  if (answer.status != 200 || !sink.begin)
    co_return answer;

  auto length = parser.content_length();
  // The sink learns the Content-Length when the answer has one; chunked or close-delimited bodies
  // give nothing.
  if (auto begun = sink.begin(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
      !begun)
    co_return begun.error();
  std::array<char, 64 * 1024> chunk;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    // Body reads get only the step bound; the overall deadline covers the exchange up to the final
    // head.
    arm(tcp_layer, GetLimits{limits.step, std::nullopt});
    auto [ec, _] = co_await http::async_read(stream, buffer, parser, use_tuple);
    // need_buffer only means the 64 KiB chunk filled, so the loop hands the parser a fresh one.
    if (ec && ec != http::error::need_buffer)
      co_return network_problem(address, "download", ec);
    // The parser lowers body().size by what it wrote, so the difference is the bytes received this
    // round.
    auto received = chunk.size() - parser.get().body().size;
    if (auto written = sink.write({chunk.data(), received}); !written)
      co_return written.error();
  }
  co_return answer;
}

net::awaitable<Result<Answer>> get_once(net::ssl::context& tls, const Address& address,
                                        const GetLimits& limits, BodySink& sink) {
  // The proxy is looked up per hop, because a redirect can change the scheme or host and with them
  // the proxy or no_proxy rule.
  auto proxy = proxy_for(address.scheme, address.host);
  if (!proxy)
    co_return proxy.error();
  auto executor = co_await net::this_coro::executor;
  if (!address.tls) {
    beast::tcp_stream stream(executor);
    if (auto opened = co_await open_connection(stream, address, *proxy, limits); !opened)
      co_return opened.error();
    co_return co_await exchange(stream, address, *proxy, limits, sink);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  // The host check is set on the SSL object before connecting, so the handshake verifies this
  // name.
  if (auto checked = expect_host(stream.native_handle(), address.host); !checked)
    co_return checked.error();
  auto& tcp_layer = beast::get_lowest_layer(stream);
  // The connection and any tunnel run on the TCP layer under the SSL stream; TLS starts only
  // afterwards, end to end with the server.
  if (auto opened = co_await open_connection(tcp_layer, address, *proxy, limits); !opened)
    co_return opened.error();
  arm(tcp_layer, limits);
  if (auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple); ec)
    co_return network_problem(address, "TLS handshake", ec);
  co_return co_await exchange(stream, address, *proxy, limits, sink);
}

} // namespace

// A client context that verifies the peer's chain against the system's default certificate store.
net::ssl::context make_tls_context() {
  net::ssl::context tls(net::ssl::context::tls_client);
  // The system store; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR here.
  SSL_CTX_set_default_verify_paths(tls.native_handle());
  tls.set_verify_mode(net::ssl::verify_peer);
  return tls;
}

net::awaitable<Result<unsigned>> http_get(net::ssl::context& tls, std::string url_text,
                                          GetLimits limits, BodySink sink) {
  auto parsed = urls::parse_uri(url_text);
  if (!parsed)
    co_return Problem{"not an address: " + url_text};
  urls::url url = *parsed;

  // redirects counts the hops already followed: with max_redirects 10, the eleventh redirect
  // answer fails, so at most ten are followed.
  for (int redirects = 0;; ++redirects) {
    auto address = parse_address(url, limits.https_only);
    if (!address)
      co_return address.error();
    auto answer = co_await get_once(tls, *address, limits, sink);
    if (!answer)
      co_return answer.error();
    // No location means a final answer, whether 200, an error status or a redirect without a
    // Location header.
    if (answer->location.empty())
      co_return answer->status;
    if (redirects == limits.max_redirects)
      co_return Problem{"too many redirects from " + url_text};
    auto location = urls::parse_uri_reference(answer->location);
    urls::url next;
    if (!location || !urls::resolve(url, *location, next))
      co_return Problem{"a redirect to an invalid address from " + std::string(url.buffer())};
    url = next;
  }
}

} // namespace quav
