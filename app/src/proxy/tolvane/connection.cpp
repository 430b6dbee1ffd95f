#include "proxy/tolvane/connection.hpp"

#include "proxy/http/write_now.hpp"
#include "proxy/tolvane/body.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

namespace tolvane {
using quav::use_tuple;

namespace {

using Kind = ForwardError::Kind;

// --- the origin's authority

bool is_uri_char(unsigned char c) {
  static constexpr std::string_view marks = "-._~:/?#[]@!$&'()*+,;=%";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && marks.find(static_cast<char>(c)) != std::string_view::npos);
}

// The checks that Boost.URL's grammar does not make: its reg-name takes "%XX" and an
// empty host, which no connection can use.
bool host_and_port_well_formed(std::string_view host_port) {
  if (host_port.find('%') != std::string_view::npos || host_port.empty())
    return false;
  std::string_view outside = host_port;
  if (host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos)
      return false;
    outside = host_port.substr(close + 1);
    if (!outside.empty() && outside.front() != ':')
      return false;
  } else if (host_port.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  return std::count(outside.begin(), outside.end(), ':') <= 1;
}

// --- opening a connection

using keepalive_idle = net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
constexpr int keepalive_idle_seconds = 90;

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
  return {static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()};
}

// Server name for SNI (names only) and the identity that the certificate must carry.
boost::system::error_code prepare_tls(Connection::TlsStream& stream, const Origin& origin) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  if (origin.host_is_ip) {
    if (::X509_VERIFY_PARAM_set1_ip_asc(param, origin.host.c_str()) != 1)
      return last_ssl_error();
    return {};
  }
  if (::SSL_set_tlsext_host_name(ssl, origin.host.c_str()) != 1 ||
      ::X509_VERIFY_PARAM_set1_host(param, origin.host.c_str(), origin.host.size()) != 1)
    return last_ssl_error();
  return {};
}

net::awaitable<boost::system::result<tcp::socket>> connect_tcp(const Origin& origin,
                                                               bool keepalive) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(origin.host, std::to_string(origin.port), use_tuple);
  if (resolve_ec)
    co_return resolve_ec;
  tcp::socket socket(executor);
  auto [connect_ec, endpoint] = co_await net::async_connect(socket, endpoints, use_tuple);
  if (connect_ec)
    co_return connect_ec;
  if (auto ec = set_socket_options(socket, keepalive))
    co_return ec;
  co_return socket;
}

// --- one exchange

constexpr std::uint32_t header_limit = 64 * 1024;

using Serializer = http::request_serializer<http::buffer_body>;

// How the writing of the request body ended.
struct BodyWritten {
  bool whole = false;
  // Why it stopped short: the client's body could not be read, or the server's side failed.
  ForwardError error{Kind::send_request, {}};

  bool client_body_failed() const { return !whole && error.kind == Kind::read_request_body; }
};

// How the wait for the final response head ended.
struct HeadRead {
  std::unique_ptr<ResponseParser> parser; // null when it failed
  boost::system::error_code error;
  bool nothing_back = false; // not a byte of any response came
};

// Methods whose request a proxy may send twice (RFC 9110, 9.2.2). Any other request that
// reached the server whole is never sent again: it may have taken effect.
bool may_repeat(http::verb method) {
  switch (method) {
  case http::verb::get:
  case http::verb::head:
  case http::verb::options:
  case http::verb::trace:
  case http::verb::put:
  case http::verb::delete_:
    return true;
  default:
    return false;
  }
}

std::unique_ptr<ResponseParser> new_parser(bool head_request) {
  auto parser = std::make_unique<ResponseParser>();
  parser->body_limit(boost::none);
  parser->header_limit(header_limit);
  parser->skip(head_request);
  return parser;
}

bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

net::awaitable<BodyWritten> write_body(Connection& connection, OutgoingRequest& request,
                                       Serializer& serializer, RequestBody& body) {
  while (!serializer.is_done()) {
    auto chunk = co_await body.next();
    if (!chunk)
      co_return BodyWritten{false, {Kind::read_request_body, chunk.error()}};
    // An empty buffer with data set would go out as a chunk of its own: a second last-chunk.
    const bool more = chunk->size() != 0;
    request.body().data = more ? const_cast<void*>(chunk->data()) : nullptr;
    request.body().size = chunk->size();
    request.body().more = more;
    auto ec = co_await connection.visit([&](auto& stream) {
      return quav::http::write_now(stream, serializer, quav::http::WritePart::whole);
    });
    if (ec && ec != http::error::need_buffer)
      co_return BodyWritten{false, {Kind::send_request, ec}};
  }
  co_return BodyWritten{true};
}

net::awaitable<HeadRead> read_final_head(Connection& connection, bool head_request) {
  bool interim_seen = false;
  for (;;) {
    auto parser = new_parser(head_request);
    auto [ec, n] = co_await connection.visit([&](auto& stream) {
      return http::async_read_header(stream, connection.buffer(), *parser, use_tuple);
    });
    if (ec)
      co_return HeadRead{nullptr, ec, !parser->got_some() && !interim_seen};
    if (!is_interim(parser->get().result_int()))
      co_return HeadRead{std::move(parser), {}, false};
    interim_seen = true;
  }
}

// The head ends the exchange, whatever the writer is doing; so does a client body that can no
// longer be read. A failed send leaves the reader to find the answer the server may have sent
// before it stopped reading.
struct UntilTheHead {
  net::cancellation_type operator()(const std::exception_ptr& failed,
                                    const BodyWritten& written) const {
    return failed || written.client_body_failed() ? net::cancellation_type::terminal
                                                  : net::cancellation_type::none;
  }
  net::cancellation_type operator()(const std::exception_ptr&, const HeadRead&) const {
    return net::cancellation_type::terminal;
  }
};

// The body is written and the answer read at the same time, on one strand: a server may answer
// (413, 401) and stop reading long before the body's end.
net::awaitable<std::pair<BodyWritten, HeadRead>> write_while_reading(Connection& connection,
                                                                     OutgoingRequest& request,
                                                                     Serializer& serializer,
                                                                     RequestBody& body) {
  auto strand = net::make_strand(co_await net::this_coro::executor);
  auto [order, write_failed, written, read_failed, head] =
      co_await net::experimental::make_parallel_group(
          net::co_spawn(strand, write_body(connection, request, serializer, body), net::deferred),
          net::co_spawn(strand, read_final_head(connection, request.method() == http::verb::head),
                        net::deferred))
          .async_wait(UntilTheHead{}, net::use_awaitable);
  // Only the side that ended the exchange tells how it went. The other, stopped by it, may end in
  // an exception (operation_aborted, when the stop came between two of its operations); a writer
  // stopped that way has not sent the body whole, which `written` then says.
  const bool writer_ended_it = order[0] == 0;
  if (write_failed && writer_ended_it)
    std::rethrow_exception(write_failed);
  if (read_failed && !(writer_ended_it && written.client_body_failed()))
    std::rethrow_exception(read_failed);
  co_return std::pair{std::move(written), std::move(head)};
}

boost::system::result<Exchanged, ForwardError> settle(const Connection& connection,
                                                      http::verb method, const RequestBody& body,
                                                      BodyWritten written, HeadRead head) {
  if (head.parser)
    return Exchanged{std::move(head.parser), written.whole};
  if (written.client_body_failed())
    return written.error;
  // A request that did not reach the server whole cannot have taken effect.
  const bool resendable = head.nothing_back && connection.reused && body.replayable() &&
                          (!written.whole || may_repeat(method));
  const bool send_failed =
      !written.whole && written.error.cause && written.error.cause != net::error::operation_aborted;
  if (send_failed)
    return ForwardError{written.error.kind, written.error.cause, resendable};
  const auto kind = head.nothing_back ? Kind::connection_closed : Kind::read_response_head;
  return ForwardError{kind, head.error, resendable};
}

} // namespace

boost::system::result<Origin> parse_origin(std::string_view scheme, std::string_view text) {
  if (text.empty())
    return make_error_code(uri_errc::empty);
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_uri_char(c); }) ||
      text.find_first_of("/?#") != std::string_view::npos)
    return make_error_code(uri_errc::invalid_character);

  const auto at = text.rfind('@');
  const auto host_port = at == std::string_view::npos ? text : text.substr(at + 1);
  if (!host_and_port_well_formed(host_port))
    return make_error_code(uri_errc::invalid_authority);

  const auto parsed = boost::urls::parse_authority(text);
  if (!parsed || parsed->encoded_host().empty())
    return make_error_code(uri_errc::invalid_authority);

  Origin origin;
  origin.scheme = std::string(scheme);
  origin.authority = std::string(text);
  origin.host = std::string(parsed->host_address());
  origin.host_header = std::string(parsed->encoded_host());
  origin.host_is_ip = parsed->host_type() == boost::urls::host_type::ipv4 ||
                      parsed->host_type() == boost::urls::host_type::ipv6;
  const std::uint16_t default_port = scheme == "https" ? 443 : 80;
  origin.port = default_port;
  if (const auto port = parsed->port(); !port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), origin.port);
    if (ec != std::errc{} || end != port.data() + port.size())
      return make_error_code(uri_errc::invalid_authority);
    if (origin.port != default_port)
      origin.host_header.append(":").append(std::to_string(origin.port));
  }
  return origin;
}

tcp::socket& Connection::socket() {
  return std::visit(
      [](auto& stream) -> tcp::socket& {
        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, tcp::socket>)
          return stream;
        else
          return stream.next_layer();
      },
      stream_);
}

bool Connection::tls_input_at_hand() {
  auto* tls = std::get_if<TlsStream>(&stream_);
  if (!tls)
    return false;
  SSL* ssl = tls->native_handle();
  return ::SSL_pending(ssl) > 0 || ::BIO_ctrl_pending(::SSL_get_rbio(ssl)) > 0;
}

void Connection::move_to(const net::any_io_executor& executor) {
  auto& current = socket();
  if (loop_of(current.get_executor()) == loop_of(executor))
    return;
  boost::system::error_code ec;
  const auto protocol = current.local_endpoint(ec).protocol();
  if (ec)
    return;
  const auto handle = current.release(ec);
  if (ec)
    return;
  tcp::socket moved(executor);
  moved.assign(protocol, handle, ec);
  // Not registered with the new loop: the connection ends here, and its request fails to go
  // out on it and is sent on a new one.
  if (ec)
    ::close(handle);
  // A TLS stream keeps its session and takes the moved socket as its transport: its reads
  // then complete on the loop that relays them instead of hopping threads for every record.
  current = std::move(moved);
}

const net::execution_context* loop_of(const net::any_io_executor& executor) {
  return &net::query(executor, net::execution::context);
}

net::awaitable<boost::system::result<std::unique_ptr<Connection>, ForwardError>>
open_connection(const Origin& origin, net::ssl::context* tls, bool tcp_keepalive) {
  auto socket = co_await connect_tcp(origin, tcp_keepalive);
  if (!socket)
    co_return ForwardError{Kind::connect, socket.error()};
  if (!tls)
    co_return std::make_unique<Connection>(std::move(*socket));

  Connection::TlsStream stream(std::move(*socket), *tls);
  if (auto ec = prepare_tls(stream, origin))
    co_return ForwardError{Kind::tls_handshake, ec};
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple);
  if (ec)
    co_return ForwardError{Kind::tls_handshake, ec};
  co_return std::make_unique<Connection>(std::move(stream));
}

net::awaitable<boost::system::result<Exchanged, ForwardError>>
exchange(Connection& connection, OutgoingRequest& request, RequestBody& body) {
  // A request without a body (the usual GET) goes out whole in one write, and has nothing that
  // could keep its answer waiting.
  const bool bodyless = body.known_empty();
  request.body() = {};
  request.body().more = !bodyless;
  Serializer serializer(request);
  auto ec = co_await connection.visit([&](auto& stream) {
    return bodyless ? quav::http::write_whole_now(stream, request)
                    : quav::http::write_now(stream, serializer, quav::http::WritePart::header);
  });
  if (ec)
    co_return ForwardError{Kind::send_request, ec, connection.reused && body.replayable()};

  if (bodyless) {
    auto head = co_await read_final_head(connection, request.method() == http::verb::head);
    co_return settle(connection, request.method(), body, BodyWritten{true}, std::move(head));
  }
  auto [written, head] = co_await write_while_reading(connection, request, serializer, body);
  co_return settle(connection, request.method(), body, std::move(written), std::move(head));
}

} // namespace tolvane
