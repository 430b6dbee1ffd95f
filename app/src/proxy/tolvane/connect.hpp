#pragma once
// Opening a new connection: system resolver, TCP, and for HTTPS the TLS handshake.

#include "proxy/tolvane/authority.hpp"
#include "proxy/tolvane/client_error.hpp"
#include "proxy/tolvane/connection.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <string>

namespace tolvane {

struct ConnectSettings {
  net::ssl::context* tls = nullptr; // null: plain TCP
  bool tcp_keepalive = false;       // on: probes after 90 seconds of idleness
};

net::awaitable<boost::system::result<std::unique_ptr<Connection>, ClientError>>
open_connection(const ConnectSettings& settings, const Authority& authority, std::uint16_t port,
                std::string pool_key);

} // namespace tolvane
