#pragma once
// A coroutine suspended in some queue until another thread wakes it, with per-operation
// cancellation. The queue's owner guards membership with its own lock: whoever removes a
// waiter from its queue wakes it, exactly once.

#include "proxy/page_message.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quav::proxy::detail {

class Waiter {
public:
  // Completes the suspended wait with `ec` on the waiter's own executor.
  void wake(boost::system::error_code ec);

  // Data handed over with the wake-up (a channel sender's message).
  PageMessage payload{""};

private:
  friend boost::asio::awaitable<boost::system::error_code>
      suspend(std::shared_ptr<Waiter>, std::function<void()>, std::function<void()>);

  std::mutex mutex_;
  boost::asio::any_io_executor executor_;
  std::unique_ptr<boost::asio::any_completion_handler<void(boost::system::error_code)>> handler_;
};

// Suspends until `waiter` is woken. `enqueue` runs once the wait is armed: under the owner's
// lock it either takes what it waits for (waking the waiter at once) or queues it. `cancel`
// runs when cancellation is requested: under the owner's lock it removes the waiter if still
// queued and wakes it with operation_aborted.
boost::asio::awaitable<boost::system::error_code> suspend(std::shared_ptr<Waiter> waiter,
                                                          std::function<void()> enqueue,
                                                          std::function<void()> cancel);

// First-come-first-served queue of waiters; the owner's lock guards it.
class WaitQueue {
public:
  void push(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }
  std::shared_ptr<Waiter> pop();
  bool remove(const Waiter* waiter);
  bool empty() const { return waiters_.empty(); }

private:
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The usual `cancel` for suspend(): under `owner`, takes `waiter` out of `queue` if it is still
// there and wakes it with operation_aborted.
std::function<void()> leave_queue_on_cancel(std::mutex& owner, WaitQueue& queue,
                                            std::shared_ptr<Waiter> waiter);

} // namespace quav::proxy::detail
