#pragma once
// The serving loop: accepts connections and serves each in a task of its own.

#include "proxy/http/message.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <vector>

namespace quav::http {

// Serves `service` on every connection `acceptor` accepts, until cancelled. Connections refused,
// reset or aborted before they are accepted are skipped; other accept failures are logged and
// accepting resumes after `retry_delay`.
//
// Connections are served on `loops` in turn (at least one), each of which must run on one
// thread only.
net::awaitable<void> serve(net::ip::tcp::acceptor acceptor, Service service,
                           std::chrono::steady_clock::duration retry_delay,
                           std::vector<net::any_io_executor> loops);

} // namespace quav::http
