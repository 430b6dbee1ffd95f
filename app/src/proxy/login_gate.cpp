#include "proxy/login_gate.hpp"

#include "proxy/header_text.hpp"
#include "proxy/http/responses.hpp"

#include <spdlog/spdlog.h>

namespace quav::proxy {

namespace beast_http = boost::beast::http;

http::net::awaitable<http::Response> require_login(std::shared_ptr<ProxyState> state,
                                                   http::Request request, http::Service next) {
  auto logged_in = co_await state->logged_in.lock();
  if (!*logged_in)
    co_return http::empty_response(beast_http::status::unauthorized);
  // `logged_in` stays locked until the inner response head is back, or until the inner work
  // has been unwound on cancellation or an exception.
  co_return co_await next(std::move(request));
}

http::net::awaitable<http::Response> add_module_key_header(std::shared_ptr<ProxyState> state,
                                                           http::Request request,
                                                           http::Service next) {
  static constexpr std::string_view name = "x-mkey";
  request.head.erase(name);
  if (is_valid_header_value(state->key))
    request.head.set(name, state->key);
  else
    spdlog::warn("the module key holds a byte that no header value may hold; not sent");
  co_return co_await next(std::move(request));
}

} // namespace quav::proxy
