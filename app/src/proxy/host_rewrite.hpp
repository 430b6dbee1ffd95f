#pragma once
// Host and cookie rewriting around the forwarded routes: the remote server sees its own name,
// the client sees redirects to the address it used and cookies it can keep over plain HTTP.

#include "proxy/http/message.hpp"
#include "proxy/proxy_state.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace quav::proxy {

http::net::awaitable<http::Response> rewrite_host_and_cookies(std::shared_ptr<ProxyState> state,
                                                              http::Request request,
                                                              http::Service next);

// One Set-Cookie value as the client receives it: with "Secure" in it, SameSite=None becomes
// Lax and the Secure attribute goes; without, unchanged.
std::string rewrite_set_cookie(std::string_view value);

// Every occurrence of `from` in `text` replaced by `to`, left to right, without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace quav::proxy
