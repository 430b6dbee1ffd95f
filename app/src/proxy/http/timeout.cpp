/*
 * Runs each request's inner service under run_stoppable, with a deadline entry that requests a
 * stop once `limit` has passed. A stopped run yields no response, so the error handler's answer
 * for timed_out is returned instead.
 */
#include "proxy/http/timeout.hpp"

#include "proxy/http/deadlines.hpp"
#include "proxy/http/stoppable.hpp"

#include <boost/asio/error.hpp>

namespace quav::http {

Layer timeout_layer(std::chrono::steady_clock::duration limit, TimeoutErrorHandler on_error) {
  return [limit, on_error](Request request, Service next) -> net::awaitable<Response> {
    auto stop = std::make_shared<StopSource>();
    auto executor = co_await net::this_coro::executor;
    auto deadline = Deadlines::of(executor).add(Deadlines::Clock::now() + limit, executor,
                                                [stop] { stop->request_stop(); });
    auto response = co_await run_stoppable(next(std::move(request)), stop);
    deadline.end();
    if (response)
      co_return std::move(*response);
    co_return co_await on_error(make_error_code(net::error::timed_out));
  };
}

} // namespace quav::http
