#pragma once
// A GET without a body that follows redirects and stops at the final response's head: the
// remote-server check's HTTP client. Certificates are verified against the system store
// (SSL_CERT_FILE and SSL_CERT_DIR honoured); the proxy environment variables apply
// (http_proxy, https_proxy, all_proxy, no_proxy).

#include "shell/curl_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace quav::shell {

inline constexpr int max_redirects = 10;

class StatusClient {
public:
  explicit StatusClient(boost::asio::any_io_executor executor);

  // The final response's status; nothing when no final head arrived within `timeout`
  // (counted from the start of connecting, across redirects): a failed connection, name or
  // TLS check, a time-out, more than `max_redirects` redirects, or a URL that is not valid.
  boost::asio::awaitable<std::optional<unsigned>> get_status(const std::string& url,
                                                             std::chrono::milliseconds timeout);

private:
  CurlSession session_;
};

} // namespace quav::shell
