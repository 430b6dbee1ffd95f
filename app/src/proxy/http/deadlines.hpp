#pragma once
// The time limits on one execution context (requests in progress, connections waiting for a
// request, writes waiting for a client), kept by one timer that moves only when a limit comes due
// or an earlier one is added. A timer per request would reset the kernel's timer on every request.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quav::http {

class Deadlines : public boost::asio::execution_context::service {
public:
  using Clock = std::chrono::steady_clock;
  using key_type = Deadlines;
  static boost::asio::execution_context::id id;

  explicit Deadlines(boost::asio::execution_context& context);

  // The deadlines of the context that `executor` belongs to.
  static Deadlines& of(const boost::asio::any_io_executor& executor);

  class Entry;

  // Whether a deadline's work may be ended before it is due, when descriptors run short: a
  // connection waiting for a request may, a request in progress may not.
  enum class Early { never, when_short };

  // Runs `expire` on `executor` once `deadline` has passed, unless the entry has ended first.
  Entry add(Clock::time_point deadline, boost::asio::any_io_executor executor,
            std::function<void()> expire, Early early = Early::never);

  // Runs at once the `expire` of up to `count` entries that allow it, those nearest their
  // deadline first. Returns how many. Any thread may call it.
  std::size_t expire_early(std::size_t count);

private:
  struct Due {
    boost::asio::any_io_executor executor;
    std::function<void()> expire;
    Early early;
  };
  // By deadline, then by order of arrival.
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void shutdown() override;
  void remove(const Key& key);
  // Sets the timer to the earliest deadline unless it already rings by then. Lock held.
  void arm();
  void ring(boost::system::error_code ec);

  std::mutex mutex_;
  std::map<Key, Due> queue_;
  std::uint64_t added_ = 0;
  std::optional<boost::asio::steady_timer> timer_;
  std::optional<Clock::time_point> rings_at_;
};

// A deadline in the queue; ending it (or dropping it) takes it out.
class Deadlines::Entry {
public:
  Entry(Entry&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
  Entry& operator=(Entry&&) = delete;
  ~Entry() { end(); }

  void end() {
    if (owner_)
      std::exchange(owner_, nullptr)->remove(key_);
  }

private:
  friend class Deadlines;
  Entry(Deadlines* owner, Key key) : owner_(owner), key_(key) {}
  Deadlines* owner_;
  Key key_;
};

} // namespace quav::http
