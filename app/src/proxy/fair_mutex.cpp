#include "proxy/fair_mutex.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace quav::proxy {

namespace net = boost::asio;

net::awaitable<FairMutex::Guard> FairMutex::lock() {
  {
    std::lock_guard lock(mutex_);
    if (!locked_ && waiters_.empty()) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  auto waiter = std::make_shared<detail::Waiter>();
  auto enqueue = [this, waiter] {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      waiter->wake({});
    } else {
      waiters_.push(waiter);
    }
  };

  // From here a successful wake means the lock is ours: the guard owns it at once, so an
  // exception below still releases it.
  auto ec = co_await detail::suspend(waiter, enqueue,
                                     detail::leave_queue_on_cancel(mutex_, waiters_, waiter));
  if (ec)
    throw boost::system::system_error(ec);
  co_return Guard(this);
}

void FairMutex::unlock() {
  std::lock_guard lock(mutex_);
  // The lock passes straight to the next waiter, so nobody can overtake the queue.
  if (auto next = waiters_.pop())
    next->wake({});
  else
    locked_ = false;
}

} // namespace quav::proxy
