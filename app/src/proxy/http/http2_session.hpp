#pragma once
// HTTP/2 without TLS on a connection that opened with the HTTP/2 preface. Every stream is
// served by the same Service as an HTTP/1.1 request, concurrently with the other streams of its
// connection.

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
  // A client that takes longer than this to take one batch of output (at most 64 KiB) loses
  // its connection, so a client that never reads ties up nothing for long.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
};

// Serves the connection until either side ends it. `already_read` holds the bytes read from the
// socket before the call, the preface among them.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         std::string already_read, Service service,
                                         Http2Options options = {});

} // namespace quav::http
