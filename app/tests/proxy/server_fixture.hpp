#pragma once
// The whole proxy server in this process, forwarding in mode "dev" to the scriptable upstream,
// with a blocking HTTP/1.1 client.

#include "proxy_client.hpp"
#include "support/loopback_proxy.hpp"
#include "support/upstream_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quav::test {

class ProxyServerTest : public testing::Test {
protected:
  using clock = std::chrono::steady_clock;

  ProxyServerTest()
      : upstream_([this](const ReceivedRequest& request) {
          std::lock_guard lock(mutex_);
          arrivals_.emplace_back(std::string(request.head.target()), clock::now());
          return reply_ ? reply_(request) : Reply{};
        }) {}

  // `relay` off: the receiving end of the page messages is gone from the start.
  void start(std::chrono::milliseconds timeout = std::chrono::seconds(5), bool relay = true) {
    LoopbackProxyOptions options;
    options.server.request_timeout = timeout;
    options.relay = relay;
    proxy_.emplace(upstream_.authority(), options);
    port_ = proxy_->port();
  }

  Answer get(const std::string& target) { return ask(port_, Ask(target)); }

  // The next page message, or nothing within a short wait.
  std::optional<proxy::PageMessage>
  next_page_message(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    return proxy_->next_page_message(wait);
  }

  std::optional<std::string>
  next_message(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    return proxy_->next_message(wait);
  }

  void log_in() {
    ASSERT_EQ(get("/module/login").status, 200u);
    ASSERT_EQ(next_message(), "login-success");
  }

  void set_reply(Script reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  std::vector<std::pair<std::string, clock::time_point>> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

  std::mutex mutex_;
  Script reply_;
  std::vector<std::pair<std::string, clock::time_point>> arrivals_;
  UpstreamServer upstream_;
  std::optional<LoopbackProxy> proxy_;
  std::uint16_t port_ = 0;
};

} // namespace quav::test
