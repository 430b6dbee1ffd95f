#include "proxy/tolvane/forwarder.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane {
namespace {

boost::system::result<ForwarderBuilder> make_builder(std::string_view scheme, std::string_view host,
                                                     ClientOptions options,
                                                     std::unique_ptr<LazyTlsContext> tls) {
  auto origin = parse_origin(scheme, host);
  if (!origin)
    return origin.error();
  // Plain connections are probed after 90 seconds of idleness; TLS ones are not.
  const bool tcp_keepalive = !tls;
  return ForwarderBuilder{
      std::make_shared<HttpClient>(std::move(*origin), options, std::move(tls), tcp_keepalive)};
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
  co_return forward_error_response(result.error());
}

net::awaitable<ForwardResult> ready(ForwardError error) { co_return error; }

constexpr std::string_view scheme_separator = "://";

bool is_scheme(std::string_view text) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && alpha(text.front()) && std::all_of(text.begin(), text.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// Path and query of a request target in origin form ("/p?q"), absolute form
// ("http://other/p?q") or authority form ("host:443", which has no path).
std::string_view path_and_query_of(std::string_view target) {
  if (target.empty() || target.front() == '/')
    return target;
  const auto separator = target.find(scheme_separator);
  if (separator == std::string_view::npos || !is_scheme(target.substr(0, separator)))
    return target == "*" ? target : std::string_view{};
  const auto rest = target.substr(separator + scheme_separator.size());
  const auto path = rest.find_first_of("/?#");
  return path == std::string_view::npos ? std::string_view{} : rest.substr(path);
}

// Browsers send some characters that RFC 3986 reserves ("{", "|", "^", ...) unescaped in
// queries, so any visible ASCII byte passes; controls, spaces and non-ASCII bytes do not.
bool is_target_char(char c) { return c > 0x20 && c < 0x7f; }

} // namespace

boost::system::result<ForwarderBuilder> forwarder_builder_http(std::string_view host,
                                                               ClientOptions options) {
  return make_builder("http", host, options, nullptr);
}

boost::system::result<ForwarderBuilder> forwarder_builder_https(std::string_view host,
                                                                ClientOptions options) {
  return make_builder("https", host, options, std::make_unique<LazyTlsContext>());
}

Forwarder forwarder_build(const ForwarderBuilder& builder) { return Forwarder{builder.client}; }

net::awaitable<quav::http::Response> Forwarder::operator()(quav::http::Request request) const {
  return answer(*this, std::move(request));
}

RevProxyFuture forward_request(const Forwarder& forwarder, quav::http::Request request) {
  if (auto built = build_target_uri(request); !built)
    return RevProxyFuture::failed(ForwardError{ForwardError::Kind::invalid_uri, built.error()});
  return RevProxyFuture::awaiting(HttpClient::send(forwarder.client, std::move(request)));
}

RevProxyFuture RevProxyFuture::awaiting(net::awaitable<ForwardResult> pending) {
  return RevProxyFuture(std::move(pending));
}

RevProxyFuture RevProxyFuture::failed(ForwardError error) { return RevProxyFuture(error); }

net::awaitable<ForwardResult> RevProxyFuture::poll() {
  State state = std::exchange(state_, Spent{});
  if (auto* pending = std::get_if<net::awaitable<ForwardResult>>(&state))
    return std::move(*pending);
  if (auto* error = std::get_if<ForwardError>(&state))
    return ready(*error);
  std::fputs("RevProxyFuture::poll() is called after ready\n", stderr);
  std::abort();
}

boost::system::result<void> build_target_uri(quav::http::Request& request) {
  const auto target = request.head.target();
  auto path_and_query = path_and_query_of(target);
  path_and_query = path_and_query.substr(0, path_and_query.find('#'));
  if (!std::all_of(path_and_query.begin(), path_and_query.end(), is_target_char))
    return make_error_code(uri_errc::invalid_character);
  // "*" (OPTIONS *) is no path; it cannot follow an authority.
  if (!path_and_query.empty() && path_and_query.front() != '/' && path_and_query.front() != '?')
    return make_error_code(uri_errc::invalid_character);
  // The usual origin-form target is its own path and query.
  if (!path_and_query.empty() && path_and_query.front() == '/' &&
      path_and_query.size() == target.size())
    return {};
  std::string origin_form;
  if (path_and_query.empty() || path_and_query.front() == '?')
    origin_form.push_back('/');
  origin_form.append(path_and_query);
  request.head.target(origin_form);
  return {};
}

} // namespace tolvane
