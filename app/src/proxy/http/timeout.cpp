#include "proxy/http/timeout.hpp"

#include "proxy/http/stoppable.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quav::http {

Layer timeout_layer(std::chrono::steady_clock::duration limit, TimeoutErrorHandler on_error) {
  return [limit, on_error](Request request, Service next) -> net::awaitable<Response> {
    auto stop = std::make_shared<StopSource>();
    net::steady_timer timer(co_await net::this_coro::executor, limit);
    timer.async_wait([stop](boost::system::error_code ec) {
      if (!ec)
        stop->request_stop();
    });
    auto response = co_await run_stoppable(next(std::move(request)), stop);
    timer.cancel();
    if (response)
      co_return std::move(*response);
    co_return co_await on_error(make_error_code(net::error::timed_out));
  };
}

} // namespace quav::http
