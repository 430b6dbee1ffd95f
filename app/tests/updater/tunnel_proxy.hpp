#pragma once
// An HTTP proxy on 127.0.0.1 that serves CONNECT tunnels and records their targets.

#include "loopback_listener.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace quav::desktop::updater::test {

class TunnelProxy {
public:
  // `status` is the answer to every CONNECT; anything but 200 refuses the tunnel.
  TunnelProxy(boost::asio::io_context& io, unsigned status = 200);
  unsigned short port() const { return listener_.port(); }
  const std::vector<std::string>& targets() const { return targets_; }
  const std::vector<std::string>& authorizations() const { return authorizations_; }

private:
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket client);

  unsigned status_;
  std::vector<std::string> targets_;
  std::vector<std::string> authorizations_;
  LoopbackListener listener_;
};

} // namespace quav::desktop::updater::test
