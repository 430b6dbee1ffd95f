#include "proxy/tolvane/client.hpp"

#include "proxy/tolvane/authority.hpp"
#include "proxy/tolvane/connect.hpp"
#include "proxy/tolvane/connection_pool.hpp"
#include "proxy/tolvane/exchange.hpp"
#include "proxy/tolvane/outgoing_head.hpp"
#include "proxy/tolvane/response_body.hpp"
#include "proxy/tolvane/target_uri.hpp"

#include <boost/asio/this_coro.hpp>

#include <cassert>
#include <optional>
#include <string>

namespace tolvane {
namespace {

using SendResult = boost::system::result<quav::http::Response, ClientError>;

void add_host(OutgoingRequest& request, std::string_view scheme, const Authority& authority) {
  std::string host = authority.encoded_host;
  if (authority.port && *authority.port != default_port(scheme))
    host.append(":").append(std::to_string(*authority.port));
  request.set(http::field::host, host);
}

// The body goes out framed as the client's message was parsed, whatever its fields said: with
// the length it stated, else chunked; none is announced when there is no body.
net::awaitable<boost::system::result<void>> frame_body(OutgoingRequest& request, RequestBody& body) {
  const bool length_field = request.has_content_length();
  request.erase(http::field::content_length);
  request.erase(http::field::transfer_encoding);
  if (auto length = body.stated_length()) {
    request.content_length(*length);
    co_return boost::system::result<void>{};
  }
  // A length stated as zero leaves no body to read; the field stays, as some servers want it.
  if (body.known_empty() && length_field) {
    request.content_length(0);
    co_return boost::system::result<void>{};
  }
  auto empty = co_await body.is_empty();
  if (!empty)
    co_return empty.error();
  if (!*empty)
    request.chunked(true);
  co_return boost::system::result<void>{};
}

} // namespace

HttpClient::HttpClient(ClientOptions options, std::unique_ptr<net::ssl::context> tls,
                       bool tcp_keepalive)
    : pool_(std::make_shared<ConnectionPool>(options.pool_idle_timeout)), tls_(std::move(tls)),
      tcp_keepalive_(tcp_keepalive) {}

HttpClient::~HttpClient() = default;

net::awaitable<SendResult> HttpClient::send(quav::http::Request request) {
  if (request.head.version() != 10 && request.head.version() != 11)
    co_return ClientError{ClientErrorKind::unsupported_version, {}};

  const std::string target(request.head.target());
  const auto parts = split_target_uri(target);
  std::string pool_key = std::string(parts.scheme) + "://" + std::string(parts.authority);
  // Taken apart only when needed, for a Host header the request lacks or a new connection:
  // most requests carry their Host and go out on a pooled connection.
  std::optional<Authority> authority;
  const auto split_authority = [&]() -> const Authority& {
    if (!authority) {
      auto parsed = parse_authority_text(parts.authority);
      assert(parsed); // the forwarder checked it when it was built
      authority = std::move(*parsed);
    }
    return *authority;
  };

  OutgoingRequest outgoing(std::move(request.head));
  outgoing.target(parts.path_and_query);
  drop_hop_by_hop_fields(outgoing);
  if (outgoing.find(http::field::host) == outgoing.end())
    add_host(outgoing, parts.scheme, split_authority());
  RequestBody body(std::move(request.body));
  if (auto framed = co_await frame_body(outgoing, body); !framed)
    co_return ClientError{ClientErrorKind::read_request_body, framed.error()};
  const bool keep_alive = outgoing.keep_alive();

  const ConnectSettings settings{tls_.get(), tcp_keepalive_};
  const auto executor = co_await net::this_coro::executor;
  for (;;) {
    auto connection = pool_->take(pool_key, executor);
    if (!connection) {
      const auto& remote = split_authority();
      const auto port = remote.port.value_or(default_port(parts.scheme));
      auto opened = co_await open_connection(settings, remote, port, pool_key);
      if (!opened)
        co_return opened.error();
      pool_->count_new_connection();
      connection = std::move(*opened);
    }
    auto exchanged = co_await exchange(*connection, outgoing, body);
    if (!exchanged) {
      if (!exchanged.error().retryable)
        co_return exchanged.error().error;
      body.rewind();
      continue;
    }

    auto& parser = exchanged->parser;
    const bool reusable = keep_alive && exchanged->request_sent_whole;
    // The parser reads the body by what it learnt from the head, not from the head's fields.
    quav::http::Response response{std::move(parser->get().base()), nullptr};
    if (parser->is_done())
      release_connection(*pool_, std::move(connection), *parser, reusable);
    else
      response.body =
          std::make_unique<UpstreamBody>(pool_, std::move(connection), std::move(parser), reusable);
    co_return response;
  }
}

std::uint64_t HttpClient::total_new_connections_nr() const { return pool_->total_new_connections_nr(); }
std::uint64_t HttpClient::reused_connections_nr() const { return pool_->reused_connections_nr(); }
std::size_t HttpClient::idle_connections_nr() const { return pool_->idle_connections_nr(); }

} // namespace tolvane
