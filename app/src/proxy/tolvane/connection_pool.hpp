#pragma once
// Idle connections by scheme and authority, shared by every request of one client.

#include "proxy/tolvane/connection.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

class ConnectionPool {
public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_timeout) : idle_timeout_(idle_timeout) {}

  // The most recently idled live connection for `key`, preferring one served by the event loop
  // `executor` runs on (so its I/O needs no hand-over between threads), or null. Connections
  // idle for longer than the idle time-out, or closed by the server, are discarded on the way.
  std::unique_ptr<Connection> take(const std::string& key, const net::any_io_executor& executor);
  void put(std::unique_ptr<Connection> connection);

  void count_new_connection();

  std::size_t idle_connections_nr() const;
  std::uint64_t total_new_connections_nr() const;
  std::uint64_t reused_connections_nr() const;

private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
  };

  const Clock::duration idle_timeout_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Idle>> idle_;
  std::uint64_t total_new_ = 0;
  std::uint64_t reused_ = 0;
};

} // namespace tolvane
