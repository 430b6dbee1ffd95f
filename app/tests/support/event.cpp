/*
 * Implements a one-shot event. set() raises a flag and wakes every queued waiter under the mutex.
 * wait() returns at once if the flag is up; otherwise it queues a waiter and suspends.
 */
#include "support/event.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace quav::test {

namespace net = boost::asio;

void Event::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  while (auto waiter = waiters_.pop())
    waiter->wake({});
}

net::awaitable<void> Event::wait() {
  {
    std::lock_guard lock(mutex_);
    if (set_)
      co_return;
  }
  auto waiter = std::make_shared<proxy::detail::Waiter>();
  // Checks set_ again under the lock, so a set() between the first check and queueing still wakes
  // this waiter.
  auto enqueue = [this, waiter] {
    std::lock_guard lock(mutex_);
    if (set_)
      waiter->wake({});
    else
      waiters_.push(waiter);
  };
  auto ec = co_await proxy::detail::suspend(
      waiter, enqueue, proxy::detail::leave_queue_on_cancel(mutex_, waiters_, waiter));
  if (ec)
    throw boost::system::system_error(ec);
}

} // namespace quav::test
