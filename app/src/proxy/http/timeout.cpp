#include "proxy/http/timeout.hpp"

#include "proxy/http/race.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quav::http {

namespace {

net::awaitable<void> sleep_for(std::chrono::steady_clock::duration limit) {
  net::steady_timer timer(co_await net::this_coro::executor, limit);
  co_await timer.async_wait(net::use_awaitable);
}

} // namespace

Layer timeout_layer(std::chrono::steady_clock::duration limit, TimeoutErrorHandler on_error) {
  return [limit, on_error](Request request, Service next) -> net::awaitable<Response> {
    auto response = co_await race(next(std::move(request)), sleep_for(limit));
    if (response)
      co_return std::move(*response);
    co_return co_await on_error(make_error_code(net::error::timed_out));
  };
}

} // namespace quav::http
