#pragma once
// The whole proxy server on an ephemeral loopback port, forwarding in mode "dev" to a real
// upstream on another loopback port.

#include "proxy/page_channel.hpp"
#include "proxy/server.hpp"
#include "proxy_client.hpp"
#include "support/async_runner.hpp"
#include "support/upstream_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

  void start(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto channel = proxy::make_page_channel();
    receiver_.emplace(std::move(channel.receiver));
    proxy::Config config{0, "key-1", "dev", upstream_.authority()};
    proxy::ServerOptions options;
    options.request_timeout = timeout;
    std::promise<std::uint16_t> listening;
    options.on_listening = [&](std::uint16_t port) { listening.set_value(port); };
    boost::asio::co_spawn(runner_.io(),
                          proxy::run_proxy_server(config, std::move(channel.sender), options),
                          boost::asio::detached);
    port_ = listening.get_future().get();
  }

  Answer get(const std::string& target) { return ask(port_, Ask(target)); }

  // The next page message, or nothing within a short wait.
  std::optional<proxy::PageMessage>
  next_page_message(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    auto pending = boost::asio::co_spawn(runner_.io(), receiver_->receive(), boost::asio::use_future);
    if (pending.wait_for(wait) != std::future_status::ready) {
      stalled_.push_back(std::move(pending));
      return std::nullopt;
    }
    return pending.get();
  }

  // The next message's text.
  std::optional<std::string>
  next_message(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    auto message = next_page_message(wait);
    if (!message)
      return std::nullopt;
    return message->text;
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
  AsyncRunner runner_;
  std::optional<proxy::PageReceiver> receiver_;
  std::vector<std::future<std::optional<proxy::PageMessage>>> stalled_;
  std::uint16_t port_ = 0;
};

} // namespace quav::test
