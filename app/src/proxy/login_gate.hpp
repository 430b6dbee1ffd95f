#pragma once
// The login gate and the module-key header, request layers of the forwarded and popup routes.

#include "proxy/http/message.hpp"
#include "proxy/proxy_state.hpp"

#include <memory>

namespace quav::proxy {

// 401 until someone has logged in. Otherwise holds the logged-in lock from its check until the
// rest of the chain yields the response head, so gated requests pass one at a time, in order.
http::net::awaitable<http::Response> require_login(std::shared_ptr<ProxyState> state,
                                                   http::Request request, http::Service next);

// Sets "x-mKey" to the configured key, one value, replacing any the client sent. A key that
// cannot be a header value is not sent at all.
http::net::awaitable<http::Response>
add_module_key_header(std::shared_ptr<ProxyState> state, http::Request request, http::Service next);

} // namespace quav::proxy
