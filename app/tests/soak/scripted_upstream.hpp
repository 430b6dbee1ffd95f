#pragma once
// A loopback HTTP/1.1 server whose behaviour each request's path picks, for load tests:
//   /fast            200 at once
//   /slow-head?ms=N  200 after N ms
//   /slow-body?ms=N  200 head at once, then a body of `slow_body_size` bytes spread over N ms
//   /reset           the connection is reset without an answer
//   /hang            no answer until the peer leaves
// It notes when each request tagged with the header "x-soak-id" arrived.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quav::soak {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t slow_body_size = 5000;

struct Arrival {
  std::uint64_t id;
  Clock::time_point at;
};

class ScriptedUpstream {
public:
  ScriptedUpstream();
  ~ScriptedUpstream();
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<Arrival> arrivals() const;
  // Room for this many arrivals is taken up front, so noting one allocates nothing.
  void reserve(std::size_t count);

private:
  void note(std::uint64_t id);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;

  friend struct UpstreamSession;
};

} // namespace quav::soak
