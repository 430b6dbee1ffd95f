#pragma once
// The proxy server running in this process on a free loopback port, in dev mode towards a given
// upstream port, on a pool of threads; its page messages are taken and counted as they come.

#include "proxy/server.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace quav::soak {

class LoopbackProxy {
public:
  LoopbackProxy(std::uint16_t upstream_port, proxy::ServerOptions options, int threads);
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t page_messages() const { return page_messages_; }

private:
  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> page_messages_ = 0;
  std::vector<std::thread> threads_;
};

} // namespace quav::soak
