#pragma once
// Asks the remote server for its root page until it answers or the attempts run out.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace quav::shell {

struct ProbeSettings {
  unsigned attempts = 30;
  std::chrono::milliseconds request_timeout = std::chrono::seconds(5);
  // After each attempt without a response, except the last.
  std::chrono::milliseconds pause = std::chrono::seconds(5);
};

enum class ProbeOutcome {
  alive,          // a status of 200 to 299 or 400 to 499
  max_retry,      // the last attempt got no response
  response_error, // a response with any other status; no further attempt
};

std::string_view to_string(ProbeOutcome outcome);

// GETs `base_url` (a scheme and a host with optional port) with one client for all attempts.
boost::asio::awaitable<ProbeOutcome> probe_remote_server(std::string base_url,
                                                         ProbeSettings settings = {});

} // namespace quav::shell
