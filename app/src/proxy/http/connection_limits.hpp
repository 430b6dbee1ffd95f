#pragma once
// How long a client connection may keep the listener waiting. A browser sends a request head in
// one piece and keeps an unused connection for a minute or two at most, so these limits cost it
// nothing, while a program that opens connections and sends nothing, or half a head, can no
// longer hold descriptors for good.

#include <chrono>
#include <cstddef>

namespace quav::http {

struct ConnectionLimits {
  // From its start until its first request head has arrived in full.
  std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(20);
  // With no request in progress, between requests on a kept-alive connection; a head begun in
  // that time gets `head_timeout` more to end.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(65);
  // A client that takes longer than this to take one write of an answer loses its connection,
  // so a client that never reads ties up nothing for long.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
  // After an answer given before the request was read whole, how long what the client still
  // sends is taken and dropped, so that it can read the answer before the connection closes.
  std::chrono::steady_clock::duration linger_time = std::chrono::seconds(5);
};

// Largest request head accepted, on HTTP/1.x as on HTTP/2: a browser's cookies for one host can
// take several KiB.
inline constexpr std::size_t max_request_head = 64 * 1024;

} // namespace quav::http
