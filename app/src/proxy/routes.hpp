#pragma once
// The proxy's route table with every layer in its place.

#include "proxy/http/message.hpp"
#include "proxy/http/router.hpp"
#include "proxy/page_channel.hpp"
#include "proxy/proxy_state.hpp"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>

namespace quav::proxy {

// The time-out's answer: 408, empty body, whatever the error.
http::net::awaitable<http::Response> timeout_to_status(boost::system::error_code error);

// The whole router: signal routes, the gated popup route, the two forwarded routes, all inside
// the time-out of `request_timeout`.
http::Router build_proxy_router(std::shared_ptr<ProxyState> state, http::Service api_forwarder,
                                http::Service catch_all_forwarder, const PageSender& sender,
                                std::chrono::steady_clock::duration request_timeout);

} // namespace quav::proxy
