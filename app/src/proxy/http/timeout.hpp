#pragma once
// The time-out layer: the answer head must come within a time, or the work in progress is
// cancelled and the error handler answers instead.

#include "proxy/http/message.hpp"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>

namespace quav::http {

using TimeoutErrorHandler = std::function<net::awaitable<Response>(boost::system::error_code)>;

// Times each request from the moment the layer receives it until the inner service yields its
// response head; a body that streams afterwards is not timed.
Layer timeout_layer(std::chrono::steady_clock::duration limit, TimeoutErrorHandler on_error);

} // namespace quav::http
