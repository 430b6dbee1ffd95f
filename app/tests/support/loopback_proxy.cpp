/*
 * Starts the proxy server in-process on its own io_context and thread pool, and collects its page
 * messages. The constructor blocks until the server reports its port through a shared promise, or
 * fails. take_messages() fills count_ and kept_ under the mutex, and next_page_message() waits on
 * the condition variable for them.
 */
#include "support/loopback_proxy.hpp"

#include "proxy/page_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <memory>
#include <stdexcept>

namespace quav::test {

namespace net = boost::asio;

LoopbackProxy::LoopbackProxy(std::string upstream_authority, LoopbackProxyOptions options) {
  auto channel = proxy::make_page_channel();
  if (options.relay)
    net::co_spawn(io_, take_messages(std::move(channel.receiver), options.keep_page_messages),
                  net::detached);
  else {
    // Moving the receiver into a block-local object ends it at the closing brace, before the
    // server is started.
    proxy::PageReceiver gone = std::move(channel.receiver);
  }

  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  options.server.on_listening = [listening](std::uint16_t port) { listening->set_value(port); };
  proxy::Config config{.port = 0, .key = options.key, .mode = "dev", .url = upstream_authority};
  // The server completes only when its set-up fails, before it listens.
  net::co_spawn(io_, proxy::run_proxy_server(config, std::move(channel.sender), options.server),
                [listening](std::exception_ptr) {
                  listening->set_exception(std::make_exception_ptr(
                      std::runtime_error("the proxy server did not start")));
                });
  for (int i = 0; i < options.threads; ++i)
    threads_.emplace_back([this] { io_.run(); });
  try {
    port_ = listening->get_future().get();
  } catch (...) {
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
    throw;
  }
}

LoopbackProxy::~LoopbackProxy() {
  io_.stop();
  for (auto& thread : threads_)
    thread.join();
}

net::awaitable<void> LoopbackProxy::take_messages(proxy::PageReceiver receiver, bool keep) {
  // Ends when receive() yields nothing. Every message is counted, and it is kept only when `keep`
  // is set.
  while (auto message = co_await receiver.receive()) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (keep)
      kept_.push_back(std::move(*message));
    arrived_.notify_all();
  }
}

std::size_t LoopbackProxy::page_messages() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::optional<proxy::PageMessage> LoopbackProxy::next_page_message(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // With keep_page_messages off, kept_ stays empty, so this waits the whole `wait` and returns
  // nothing.
  if (!arrived_.wait_for(lock, wait, [this] { return !kept_.empty(); }))
    return std::nullopt;
  auto message = std::move(kept_.front());
  kept_.pop_front();
  return message;
}

std::optional<std::string> LoopbackProxy::next_message(std::chrono::milliseconds wait) {
  auto message = next_page_message(wait);
  if (!message)
    return std::nullopt;
  return message->text;
}

} // namespace quav::test
