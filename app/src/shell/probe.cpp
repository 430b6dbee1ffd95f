/*
 * Probes a base URL with repeated GETs sharing one TLS context. Each attempt has its own
 * request_timeout deadline. Any response ends the loop, and failures pause between attempts until
 * settings.attempts is reached.
 */
#include "shell/probe.hpp"

#include "common/http_get.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quav::shell {
namespace net = boost::asio;

namespace {

bool is_alive(unsigned status) {
  // For example, 204 and 404 count as alive, while 301 and 503 give response_error.
  return (status >= 200 && status <= 299) || (status >= 400 && status <= 499);
}

} // namespace

std::string_view to_string(ProbeOutcome outcome) {
  switch (outcome) {
  case ProbeOutcome::alive:
    return "success";
  case ProbeOutcome::max_retry:
    return "max_retry";
  case ProbeOutcome::response_error:
    return "response_error";
  }
  return "unknown";
}

net::awaitable<ProbeOutcome> probe_remote_server(std::string base_url, ProbeSettings settings) {
  const auto executor = co_await net::this_coro::executor;
  auto tls = make_tls_context();
  net::steady_timer pause(executor);
  for (unsigned attempt = 1;; ++attempt) {
    const GetLimits limits{.step = settings.request_timeout,
                           .deadline = std::chrono::steady_clock::now() + settings.request_timeout};
    if (const auto status = co_await http_get(tls, base_url, limits, {}))
      co_return is_alive(*status) ? ProbeOutcome::alive : ProbeOutcome::response_error;
    // With attempts of 1, or 0, the first failure returns max_retry without pausing.
    if (attempt >= settings.attempts)
      co_return ProbeOutcome::max_retry;
    pause.expires_after(settings.pause);
    co_await pause.async_wait(net::use_awaitable);
  }
}

} // namespace quav::shell
