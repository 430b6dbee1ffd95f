#pragma once
// A wake-up call for one coroutine on a strand: wait() suspends until notify() or until the
// waiter's own cancellation. A notify() with nobody waiting is not remembered, so a waiter checks
// its condition before it waits, with no suspension in between.

#include "common/use_tuple.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quav::http {

class Http2Wakeup {
public:
  explicit Http2Wakeup(const boost::asio::any_io_executor& executor)
      : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

  boost::asio::awaitable<void> wait() {
    namespace net = boost::asio;
    (void)co_await timer_.async_wait(use_tuple);
  }

  void notify() { timer_.cancel(); }

private:
  boost::asio::steady_timer timer_;
};

} // namespace quav::http
