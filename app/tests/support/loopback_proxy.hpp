#pragma once
// The whole proxy server running in this process on an ephemeral loopback port, in mode "dev"
// towards an upstream on another loopback port. Its page messages are taken as they come: kept
// for the test to read in order, or only counted.

#include "proxy/page_message.hpp"
#include "proxy/server.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quav::test {

struct LoopbackProxyOptions {
  proxy::ServerOptions server;
  std::string key = "key-1";
  int threads = 2;
  // Off: page messages are only counted, so that a long load does not grow the heap.
  bool keep_page_messages = true;
  // Off: the receiving end is gone from the start, as when the shell's relay has ended.
  bool relay = true;
};

class LoopbackProxy {
public:
  LoopbackProxy(std::string upstream_authority, LoopbackProxyOptions options = {});
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  std::size_t page_messages() const;
  // The next page message kept, or nothing within `wait`.
  std::optional<proxy::PageMessage>
  next_page_message(std::chrono::milliseconds wait = std::chrono::seconds(2));
  // Its text.
  std::optional<std::string> next_message(std::chrono::milliseconds wait = std::chrono::seconds(2));

private:
  boost::asio::awaitable<void> take_messages(proxy::PageReceiver receiver, bool keep);

  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<proxy::PageMessage> kept_;
  std::size_t count_ = 0;
  std::vector<std::thread> threads_;
};

} // namespace quav::test
