#pragma once
// A one-shot signal that coroutines on any thread can wait for.

#include "proxy/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>

namespace quav::test {

class Event {
public:
  // Wakes every waiter, now and later.
  void set();
  // Returns once set() has been called; cancellable.
  boost::asio::awaitable<void> wait();

private:
  std::mutex mutex_;
  bool set_ = false;
  proxy::detail::WaitQueue waiters_;
};

} // namespace quav::test
