#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>

namespace quav::desktop::updater::test {

// Listens on 127.0.0.1 (port 0: a free one) and hands every accepted connection to `on_accept`
// on the io_context's thread until it goes away.
class LoopbackListener {
public:
  using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;
  LoopbackListener(boost::asio::io_context& io, unsigned short port, OnAccept on_accept);
  ~LoopbackListener();
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
  boost::asio::awaitable<void> serve();

  boost::asio::ip::tcp::acceptor acceptor_;
  OnAccept on_accept_;
};

} // namespace quav::desktop::updater::test
