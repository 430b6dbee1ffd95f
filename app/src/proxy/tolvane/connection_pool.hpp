#pragma once
// Idle connections to one origin, kept for the requests that come next.

#include "proxy/tolvane/connection.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

// Oldest first; shared by every request of a client. Made by std::make_shared: the watches on
// its connections hold it weakly.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_timeout) : idle_timeout_(idle_timeout) {}

  // The most recently idled connection, preferring one served by the event loop `executor`
  // runs on (so its I/O needs no hand-over between threads), or null. Connections idle for
  // longer than the idle time-out are discarded on the way.
  std::unique_ptr<Connection> take(const net::any_io_executor& executor);

  // An idle connection has nothing to read: one that turns readable while it waits here (EOF, a
  // reset, a TLS close_notify, stray bytes such as an unasked-for 408) has been given up by the
  // server and is dropped at once. Its event loop watches for that, as it watches any socket,
  // so taking a connection costs no system call.
  void put(std::unique_ptr<Connection> connection);

  std::size_t idle_connections_nr() const;

private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
    std::uint64_t id; // tells a watch on this stay from one on an earlier stay
  };

  // Moves the connections idle for too long into `expired`, to be closed outside the lock.
  void expire(Clock::time_point now, std::vector<Idle>& expired);
  std::vector<Idle>::iterator find(std::uint64_t id);
  void watch(std::uint64_t id);
  void arm(Idle& entry); // with the lock held
  void readable(std::uint64_t id);

  const Clock::duration idle_timeout_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
  std::uint64_t last_id_ = 0;
};

} // namespace tolvane
