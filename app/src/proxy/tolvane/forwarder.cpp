#include "proxy/tolvane/forwarder.hpp"

#include "proxy/tolvane/authority.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane {
namespace {

boost::system::result<std::unique_ptr<net::ssl::context>> system_tls_context() {
  auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (!ec)
    context->set_verify_mode(net::ssl::verify_peer, ec);
  if (ec)
    return ec;
  return context;
}

boost::system::result<ForwarderBuilder> make_builder(std::string scheme, std::string_view host,
                                                     std::shared_ptr<HttpClient> client) {
  auto authority = parse_authority_text(host);
  if (!authority)
    return authority.error();
  return ForwarderBuilder{std::move(scheme), std::move(client), std::move(authority->text)};
}

net::awaitable<ForwardResult> send(std::shared_ptr<HttpClient> client, quav::http::Request request) {
  auto response = co_await client->send(std::move(request));
  if (!response)
    co_return RequestFailed{response.error()};
  co_return std::move(*response);
}

// Takes its own copy of the forwarder, so the answer does not depend on the caller keeping
// the service object alive while it waits.
net::awaitable<quav::http::Response> answer(Forwarder forwarder, quav::http::Request request) {
  auto result = co_await forward_request(forwarder, std::move(request)).poll();
  if (result)
    co_return std::move(*result);
  // An abandoned request (time-out, client gone) is the caller's to answer, not an error here.
  const auto cancelled = (co_await net::this_coro::cancellation_state).cancelled();
  if (cancelled != net::cancellation_type::none)
    throw boost::system::system_error(net::error::operation_aborted);
  co_return forward_error_response(std::move(result.error()));
}

} // namespace

boost::system::result<ForwarderBuilder> forwarder_builder_http(std::string_view host,
                                                               ClientOptions options) {
  return make_builder("http", host, std::make_shared<HttpClient>(options, nullptr, true));
}

boost::system::result<ForwarderBuilder> forwarder_builder_https(std::string_view host,
                                                                ClientOptions options) {
  auto tls = system_tls_context();
  if (!tls)
    return tls.error();
  return make_builder("https", host,
                      std::make_shared<HttpClient>(options, std::move(*tls), false));
}

Forwarder forwarder_build(const ForwarderBuilder& builder) {
  return Forwarder{builder.scheme, builder.client, builder.authority};
}

RevProxyFuture forward_request(const Forwarder& forwarder, quav::http::Request request) {
  if (auto built = build_target_uri(request, forwarder.scheme, forwarder.authority); !built)
    return RevProxyFuture::failed(InvalidUri{built.error()});
  return RevProxyFuture::awaiting(send(forwarder.client, std::move(request)));
}

net::awaitable<quav::http::Response> Forwarder::operator()(quav::http::Request request) const {
  return answer(*this, std::move(request));
}

} // namespace tolvane
