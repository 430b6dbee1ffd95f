/*
 * Builds the upstream server behaviour for soak tests from the request path. /reset and /hang pick
 * the connection's action, while /slow-head and /slow-body set delays read from an "ms=" query
 * value. Every other path answers "okay". When an Arrivals record is given, each request carrying
 * x-soak-id has that id noted with its arrival time under a mutex.
 */
#include "path_script.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace quav::soak {

namespace {

// "/slow-head?ms=250" gives 250 ms. A missing or unparsable value gives 0, since value keeps its
// initial 0.
std::chrono::milliseconds query_ms(std::string_view target) {
  auto at = target.find("ms=");
  unsigned value = 0;
  if (at != std::string_view::npos)
    std::from_chars(target.data() + at + 3, target.data() + target.size(), value);
  return std::chrono::milliseconds(value);
}

} // namespace

void Arrivals::note(std::uint64_t id) {
  // The time is taken before locking, so waiting for the mutex does not shift it.
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  list_.push_back({id, now});
}

std::vector<Arrival> Arrivals::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

test::Script path_script(Arrivals* arrivals) {
  return [arrivals](const test::ReceivedRequest& request) {
    if (auto id = request.head.find("x-soak-id"); arrivals && id != request.head.end()) {
      std::uint64_t value = 0;
      std::from_chars(id->value().data(), id->value().data() + id->value().size(), value);
      arrivals->note(value);
    }
    const std::string_view target = request.head.target();
    // Cutting at '?' leaves the whole target when there is no query, because find returns npos.
    const std::string_view path = target.substr(0, target.find('?'));
    test::Reply reply;
    if (path == "/reset")
      reply.action = test::Reply::Action::reset;
    else if (path == "/hang")
      reply.action = test::Reply::Action::hang;
    else if (path == "/slow-head")
      reply.head_delay = query_ms(target);
    // A separate check, so /slow-body gets slow_body_size bytes spread over the delay. Every other
    // path, including /reset and /hang, carries "okay".
    if (path == "/slow-body") {
      reply.body = std::string(slow_body_size, 'b');
      reply.body_spread = query_ms(target);
    } else {
      reply.body = "okay";
    }
    return reply;
  };
}

} // namespace quav::soak
