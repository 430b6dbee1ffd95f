#pragma once
// "/module/login" and "/module/failKey": signals from the service's pages to the shell.

#include "proxy/http/message.hpp"
#include "proxy/page_channel.hpp"
#include "proxy/proxy_state.hpp"

#include <memory>

namespace quav::proxy {

// Posts "login-success", then sets the logged-in flag under its lock; answers "Login Success!".
http::net::awaitable<http::Response> handle_module_login(http::Request request, PageSender sender,
                                                         std::shared_ptr<ProxyState> state);

// Posts "key-fail"; answers "Module Key Fail".
http::net::awaitable<http::Response> handle_module_fail_key(PageSender sender);

// The route services: each request runs with its own copy of the sending end and state.
http::Service login_route_closure(PageSender sender, std::shared_ptr<ProxyState> state);
http::Service fail_key_route_closure(PageSender sender);

} // namespace quav::proxy
