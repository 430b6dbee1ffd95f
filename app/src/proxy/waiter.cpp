#include "proxy/waiter.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>

namespace quav::proxy::detail {

namespace net = boost::asio;
using boost::system::error_code;
using Handler = net::any_completion_handler<void(error_code)>;
// Held by pointer: moving an any_completion_handler into another one recurses in this Boost.

namespace {

// The slot is cleared on the waiting coroutine's executor, where cancellation is emitted too.
void complete(const net::any_io_executor& executor, std::unique_ptr<Handler> handler,
              error_code ec) {
  net::post(executor, [handler = std::move(handler), ec]() mutable {
    auto slot = net::get_associated_cancellation_slot(*handler);
    if (slot.is_connected())
      slot.clear();
    std::move (*handler)(ec);
  });
}

} // namespace

void Waiter::wake(error_code ec) {
  std::unique_lock lock(mutex_);
  // The handler is armed before the waiter is queued, and only one party ever dequeues it.
  assert(handler_);
  auto handler = std::move(handler_);
  lock.unlock();
  complete(executor_, std::move(handler), ec);
}

net::awaitable<error_code> suspend(std::shared_ptr<Waiter> waiter, std::function<void()> enqueue,
                                   std::function<void()> cancel) {
  waiter->executor_ = co_await net::this_coro::executor;
  auto initiate = [&](auto concrete) {
    auto handler = std::make_unique<Handler>(std::move(concrete));
    // The type-erased handler forwards cancellation through a slot of its own.
    auto slot = net::get_associated_cancellation_slot(*handler);
    if (slot.is_connected())
      slot.assign([cancel](net::cancellation_type type) {
        if (type != net::cancellation_type::none)
          cancel();
      });
    {
      std::lock_guard lock(waiter->mutex_);
      waiter->handler_ = std::move(handler);
    }
    enqueue();
  };
  auto token = use_tuple;
  auto [ec] = co_await net::async_initiate<decltype(token), void(error_code)>(initiate, token);
  co_return ec;
}

std::shared_ptr<Waiter> WaitQueue::pop() {
  if (waiters_.empty())
    return nullptr;
  auto front = std::move(waiters_.front());
  waiters_.pop_front();
  return front;
}

bool WaitQueue::remove(const Waiter* waiter) {
  auto it = std::find_if(waiters_.begin(), waiters_.end(),
                         [waiter](const auto& queued) { return queued.get() == waiter; });
  if (it == waiters_.end())
    return false;
  waiters_.erase(it);
  return true;
}

std::function<void()> leave_queue_on_cancel(std::mutex& owner, WaitQueue& queue,
                                            std::shared_ptr<Waiter> waiter) {
  return [&owner, &queue, waiter = std::move(waiter)] {
    std::lock_guard lock(owner);
    if (queue.remove(waiter.get()))
      waiter->wake(net::error::operation_aborted);
  };
}

} // namespace quav::proxy::detail
