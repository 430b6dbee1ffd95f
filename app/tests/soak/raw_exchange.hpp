#pragma once
// One HTTP exchange over a fresh loopback connection, from raw request bytes, bounded in time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quav::soak {

struct Answer {
  // The status; 0 when the connection closed (or was reset) without an answer; -1 when no
  // answer came within the bound.
  int status = 0;
  std::string body;
};

struct ExchangeOptions {
  // Leave this long after the request was written, without reading the answer.
  std::optional<std::chrono::milliseconds> abort_after;
  std::chrono::milliseconds bound = std::chrono::seconds(15);
};

// Connects to 127.0.0.1:port, writes `request` and reads one answer.
boost::asio::awaitable<Answer> exchange(std::uint16_t port, std::string request,
                                        ExchangeOptions options = {});

// exchange() on an event loop of its own, waited for.
Answer ask(std::uint16_t port, std::string request, ExchangeOptions options = {});

// "GET target HTTP/1.1" with Host, the given extra header lines (each ending in CRLF) and
// "Connection: close".
std::string get_request(std::string_view target, std::string_view extra_headers = {});

} // namespace quav::soak
