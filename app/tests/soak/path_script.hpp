#pragma once
// A script for the test upstream whose answer each request's path picks, for load tests:
//   /fast            200 "okay" at once
//   /slow-head?ms=N  200 after N ms
//   /slow-body?ms=N  200 head at once, then a body of `slow_body_size` bytes spread over N ms
//   /reset           the connection is reset without an answer
//   /hang            no answer until the peer leaves
// It notes when each request tagged with the header "x-soak-id" arrived.

#include "support/upstream_server.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quav::soak {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t slow_body_size = 5000;

struct Arrival {
  std::uint64_t id;
  Clock::time_point at;
};

class Arrivals {
public:
  // Room for this many is taken up front, so noting one allocates nothing.
  explicit Arrivals(std::size_t capacity) { list_.reserve(capacity); }
  void note(std::uint64_t id);
  std::vector<Arrival> list() const;

private:
  mutable std::mutex mutex_;
  std::vector<Arrival> list_;
};

test::Script path_script(Arrivals* arrivals = nullptr);

} // namespace quav::soak
