/*
 * Runs the proxy server inside the process for soak tests. A page channel is made, and a coroutine
 * drains its receiver, counting each message in an atomic. The io_context runs on the requested
 * number of threads. The constructor then starts run_proxy_server on a free loopback port and
 * connects repeatedly until it answers. The destructor stops the context and joins the threads.
 */
#include "loopback_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <stdexcept>
#include <string>

namespace quav::soak {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port) {
  return {net::ip::make_address_v4("127.0.0.1"), port};
}

std::uint16_t unused_port() {
  net::io_context io;
  tcp::acceptor probe(io, loopback(0));
  return probe.local_endpoint().port();
}

bool answers(std::uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(loopback(port), ec);
  return !ec;
}

// Ends once receive yields an empty message. The count is atomic because any pool thread may run
// this.
net::awaitable<void> count_messages(proxy::PageReceiver receiver, std::atomic<std::size_t>& count) {
  for (;;) {
    auto message = co_await receiver.receive();
    if (!message)
      co_return;
    ++count;
  }
}

} // namespace

LoopbackProxy::LoopbackProxy(std::uint16_t upstream_port, proxy::ServerOptions options,
                             int threads) {
  auto channel = proxy::make_page_channel();
  net::co_spawn(io_, count_messages(std::move(channel.receiver), page_messages_), net::detached);
  // The threads start before the server is spawned, so it runs while the constructor polls.
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this] { io_.run(); });

  // The server binds the port it is given; another program may take a free port between the
  // probe and the bind, so a failed start is tried again on another one.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    auto port = unused_port();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    proxy::Config config{.port = port, .key = "soak-key", .mode = "dev",
                         .url = "127.0.0.1:" + std::to_string(upstream_port)};
    net::co_spawn(io_, proxy::run_proxy_server(config, channel.sender, options),
                  [ended](std::exception_ptr) { *ended = true; });
    // Waits up to 500 × 10 ms, about 5 s, per port. It gives up early if the server coroutine has
    // ended, for instance because the bind failed.
    for (int wait = 0; wait < 500 && !*ended; ++wait) {
      if (answers(port)) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The threads are joined before throwing, because no destructor runs for an object whose
  // constructor throws.
  if (port_ == 0) {
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
    throw std::runtime_error("the proxy server did not start");
  }
}

LoopbackProxy::~LoopbackProxy() {
  io_.stop();
  for (auto& thread : threads_)
    thread.join();
}

} // namespace quav::soak
