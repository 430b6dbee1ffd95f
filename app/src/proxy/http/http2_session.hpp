#pragma once
// HTTP/2 without TLS on a connection that opened with the HTTP/2 preface. Every stream is
// served by the same Service as an HTTP/1.1 request, concurrently with the other streams of its
// connection.

#include "proxy/http/connection_limits.hpp"
#include "proxy/http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace quav::http {

struct Http2Options {
  // Advertised as SETTINGS_MAX_CONCURRENT_STREAMS; further streams are refused.
  std::uint32_t max_concurrent_streams = 100;
  // One write is one batch of output, at most 64 KiB. The connection is idle while no request
  // of it is being served: a stream whose head has not ended does not count.
  ConnectionLimits limits = {};
};

// Serves the connection until either side ends it. `already_read` holds the bytes read from the
// socket before the call, the preface among them.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         std::string already_read, Service service,
                                         Http2Options options = {});

} // namespace quav::http
