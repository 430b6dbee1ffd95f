#pragma once
// The local proxy server as one long-running task.

#include "proxy/config.hpp"
#include "proxy/http/connection_limits.hpp"
#include "proxy/page_channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace quav::proxy {

struct ServerOptions {
  // Every request's answer head must come within this time, or it is answered 408.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(10);
  // Idle upstream connections are reused for this long.
  std::chrono::steady_clock::duration upstream_idle_reuse = std::chrono::seconds(90);
  // Pause after an unexpected accept failure.
  std::chrono::steady_clock::duration accept_retry_delay = std::chrono::seconds(1);
  // How long a client connection may wait with no request in progress, and take one write.
  http::ConnectionLimits connection_limits = {};
  // Event-loop threads that serve the connections.
  unsigned connection_threads = std::max(1u, std::thread::hardware_concurrency());
  // Told the bound port once the listener is up (tests bind port 0).
  std::function<void(std::uint16_t)> on_listening;
};

// Sets up and serves on 127.0.0.1:config.port until the process ends. Completes only when the
// set-up fails (an unusable port or remote host, or a failed bind), after printing one line on
// standard output that says why.
boost::asio::awaitable<void> run_proxy_server(Config config, PageSender sender,
                                              ServerOptions options = {});

} // namespace quav::proxy
