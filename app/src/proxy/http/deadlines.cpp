/*
 * Runs each registered callback on its executor once its deadline passes. One steady_timer per
 * execution context waits for the earliest entry of a map ordered by deadline. add stores an entry
 * and re-arms the timer, ring takes out everything due and re-arms for the rest, and Entry and
 * expire_early take entries out early. The mutex guards the queue, and callbacks are dispatched
 * only after it is released.
 */
#include "proxy/http/deadlines.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <vector>

namespace quav::http {

namespace net = boost::asio;

net::execution_context::id Deadlines::id;

Deadlines::Deadlines(net::execution_context& context) : net::execution_context::service(context) {}

Deadlines& Deadlines::of(const net::any_io_executor& executor) {
  return net::use_service<Deadlines>(net::query(executor, net::execution::context));
}

Deadlines::Entry Deadlines::add(Clock::time_point deadline, net::any_io_executor executor,
                                std::function<void()> expire, Early early) {
  std::lock_guard lock(mutex_);
  // The arrival counter keeps two entries with the same deadline apart, in the order they came.
  Key key{deadline, added_++};
  // The timer is made on the first add, on that caller's executor, and ring runs there.
  if (!timer_)
    timer_.emplace(executor);
  queue_.emplace(key, Due{std::move(executor), std::move(expire), early});
  arm();
  return Entry(this, key);
}

void Deadlines::remove(const Key& key) {
  std::lock_guard lock(mutex_);
  // The timer is left as it is: it rings at most once early, when nothing is due.
  queue_.erase(key);
}

std::size_t Deadlines::expire_early(std::size_t count) {
  std::vector<Due> chosen;
  {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end() && chosen.size() < count;) {
      if (it->second.early == Early::never) {
        ++it;
        continue;
      }
      chosen.push_back(std::move(it->second));
      it = queue_.erase(it);
    }
  }
  // Callbacks are dispatched after the lock is released. One may run inline and end an Entry, and
  // that Entry's remove takes the same non-recursive mutex.
  for (auto& entry : chosen)
    net::dispatch(entry.executor, std::move(entry.expire));
  return chosen.size();
}

void Deadlines::arm() {
  if (queue_.empty() || !timer_)
    return;
  auto earliest = queue_.begin()->first.first;
  // Example: with the timer set for t=10, adding t=20 changes nothing. Adding t=5 moves the timer,
  // and expires_at cancels the wait for 10, which then returns with operation_aborted.
  if (rings_at_ && *rings_at_ <= earliest)
    return;
  rings_at_ = earliest;
  timer_->expires_at(earliest);
  timer_->async_wait([this](boost::system::error_code ec) { ring(ec); });
}

void Deadlines::ring(boost::system::error_code ec) {
  if (ec == net::error::operation_aborted)
    return; // moved earlier, or shutting down: another wait is set, or none is needed
  std::vector<Due> due;
  {
    std::lock_guard lock(mutex_);
    rings_at_.reset();
    const auto now = Clock::now();
    // Entries removed since the timer was set can leave nothing due, and then the timer is only
    // re-armed.
    while (!queue_.empty() && queue_.begin()->first.first <= now) {
      due.push_back(std::move(queue_.begin()->second));
      queue_.erase(queue_.begin());
    }
    arm();
  }
  for (auto& entry : due)
    net::dispatch(entry.executor, std::move(entry.expire));
}

void Deadlines::shutdown() {
  std::lock_guard lock(mutex_);
  // The timer's own service may be destroyed before this one: the timer goes now.
  timer_.reset();
  queue_.clear();
}

} // namespace quav::http
