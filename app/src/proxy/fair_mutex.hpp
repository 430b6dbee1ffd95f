#pragma once
// An asynchronous mutex that hands the lock over in the order it was asked for. A waiter whose
// wait is cancelled leaves the queue. Safe to use from any thread.

#include "proxy/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <utility>

namespace quav::proxy {

class FairMutex {
public:
  // Holds the lock until destroyed.
  class Guard {
  public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_)
        owner_->unlock();
    }

  private:
    friend class FairMutex;
    explicit Guard(FairMutex* owner) : owner_(owner) {}
    FairMutex* owner_;
  };

  // Waits for the lock in arrival order; a cancelled wait ends with
  // boost::system::system_error (operation_aborted) and takes nothing.
  boost::asio::awaitable<Guard> lock();

private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

// A value that is only reached through its fair mutex.
template <typename T> class AsyncGuarded {
public:
  class Access {
  public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

  private:
    friend class AsyncGuarded;
    Access(FairMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    FairMutex::Guard guard_;
    T* value_;
  };

  explicit AsyncGuarded(T value) : value_(std::move(value)) {}

  boost::asio::awaitable<Access> lock() {
    auto guard = co_await mutex_.lock();
    co_return Access(std::move(guard), &value_);
  }

private:
  FairMutex mutex_;
  T value_;
};

} // namespace quav::proxy
