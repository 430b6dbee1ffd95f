#pragma once
// Runs work against a stopper: whichever finishes first wins, and the other is cancelled and
// awaited before this returns, so nothing of the loser is left running.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

namespace quav::test {

// The work's result, or nothing when `stopper` completed first (with or without an error).
// An exception of the work, when it finished first, is rethrown.
template <typename T>
boost::asio::awaitable<std::optional<T>> race(boost::asio::awaitable<T> work,
                                              boost::asio::awaitable<void> stopper) {
  namespace net = boost::asio;
  auto executor = co_await net::this_coro::executor;
  auto [order, work_error, result, stopper_error] =
      co_await net::experimental::make_parallel_group(
          net::co_spawn(executor, std::move(work), net::deferred),
          net::co_spawn(executor, std::move(stopper), net::deferred))
          .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  (void)stopper_error;
  if (order[0] != 0)
    co_return std::nullopt;
  if (work_error)
    std::rethrow_exception(work_error);
  co_return std::move(result);
}

} // namespace quav::test
