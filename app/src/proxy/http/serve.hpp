#pragma once
// The serving loop: accepts connections and serves each in a task of its own.

#include "proxy/http/connection_limits.hpp"
#include "proxy/http/message.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <vector>

namespace quav::http {

// Serves `service` on every connection `acceptor` accepts, until cancelled. Connections refused,
// reset or aborted before they are accepted are skipped. When descriptors run out, connections
// that wait for a request are closed, those nearest their time limit first, and accepting goes
// on; other accept failures, or that one with no such connection left, are logged and accepting
// resumes after `retry_delay`. Each connection is held to `limits`.
//
// Connections are served on `loops` in turn (at least one), each of which must run on one
// thread only.
net::awaitable<void> serve(net::ip::tcp::acceptor acceptor, Service service,
                           std::chrono::steady_clock::duration retry_delay,
                           std::vector<net::any_io_executor> loops, ConnectionLimits limits = {});

} // namespace quav::http
