#include "loopback_listener.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quav::desktop::updater::test {
namespace net = boost::asio;

LoopbackListener::LoopbackListener(net::io_context& io, unsigned short port, OnAccept on_accept)
    : acceptor_(io, {net::ip::make_address("127.0.0.1"), port}), on_accept_(std::move(on_accept)) {
  net::co_spawn(io, serve(), net::detached);
}

LoopbackListener::~LoopbackListener() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

net::awaitable<void> LoopbackListener::serve() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec)
      co_return;
    on_accept_(std::move(socket));
  }
}

} // namespace quav::desktop::updater::test
