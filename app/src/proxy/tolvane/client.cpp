#include "proxy/tolvane/client.hpp"

#include "proxy/tolvane/body.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using SendResult = boost::system::result<quav::http::Response, ForwardError>;

// Removes the fields that concern the client's connection alone (RFC 9110, 7.6.1): Connection
// and every field it names, Keep-Alive, Proxy-Connection, TE and Upgrade.
void drop_hop_by_hop_fields(http::request_header<>& head) {
  std::vector<std::string> named;
  for (const auto& field : head) {
    if (field.name() != http::field::connection)
      continue;
    for (const auto token : http::token_list(field.value()))
      named.emplace_back(token);
  }
  for (const auto& name : named)
    head.erase(name);
  for (const auto field : {http::field::connection, http::field::keep_alive,
                           http::field::proxy_connection, http::field::te, http::field::upgrade})
    head.erase(field);
}

// The body goes out framed as the client's message was parsed, whatever its fields said: with
// the length it stated, else chunked; none is announced when there is no body.
net::awaitable<boost::system::result<void>> frame_body(OutgoingRequest& request,
                                                       RequestBody& body) {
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

HttpClient::HttpClient(Origin origin, ClientOptions options, std::unique_ptr<LazyTlsContext> tls,
                       bool tcp_keepalive)
    : origin_(std::move(origin)),
      pool_(std::make_shared<ConnectionPool>(options.pool_idle_timeout)), tls_(std::move(tls)),
      tcp_keepalive_(tcp_keepalive) {}

net::awaitable<SendResult> HttpClient::send(std::shared_ptr<HttpClient> client,
                                            quav::http::Request request) {
  const auto& origin = client->origin_;
  auto& pool = client->pool_;
  if (request.head.version() != 10 && request.head.version() != 11)
    co_return ForwardError{ForwardError::Kind::unsupported_version, {}};

  OutgoingRequest outgoing(std::move(request.head));
  drop_hop_by_hop_fields(outgoing);
  if (outgoing.find(http::field::host) == outgoing.end())
    outgoing.set(http::field::host, origin.host_header);
  RequestBody body(std::move(request.body));
  if (auto framed = co_await frame_body(outgoing, body); !framed)
    co_return ForwardError{ForwardError::Kind::read_request_body, framed.error()};
  const bool keep_alive = outgoing.keep_alive();

  const auto executor = co_await net::this_coro::executor;
  for (;;) {
    auto connection = pool->take(executor);
    if (!connection) {
      net::ssl::context* tls = nullptr;
      if (client->tls_) {
        auto made = client->tls_->get();
        if (!made)
          co_return ForwardError{ForwardError::Kind::tls_handshake, made.error()};
        tls = *made;
      }
      auto opened = co_await open_connection(origin, tls, client->tcp_keepalive_);
      if (!opened)
        co_return opened.error();
      connection = std::move(*opened);
    }
    auto exchanged = co_await exchange(*connection, outgoing, body);
    if (!exchanged) {
      if (!exchanged.error().resendable)
        co_return exchanged.error();
      body.rewind();
      continue;
    }

    auto& parser = exchanged->parser;
    const bool reusable = keep_alive && exchanged->request_sent_whole;
    // The parser reads the body by what it learnt from the head, not from the head's fields.
    quav::http::Response response{std::move(parser->get().base()), nullptr};
    if (parser->is_done())
      release_connection(*pool, std::move(connection), *parser, reusable);
    else
      response.body =
          std::make_unique<UpstreamBody>(pool, std::move(connection), std::move(parser), reusable);
    co_return response;
  }
}

} // namespace tolvane
