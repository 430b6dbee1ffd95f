#pragma once
// A small HTTP(S) GET client: certificates checked against the system store (SSL_CERT_FILE and
// SSL_CERT_DIR honoured), host name or IP address checked, redirects (301, 302, 303, 307, 308
// with a Location) followed, through an HTTP proxy from the environment when one is set
// (proxy_env.hpp): a CONNECT tunnel for https, an absolute-form request for http.

#include "common/problem.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quav {

// Receives the body of a 200 answer. Without `begin`, no body is read: the status is all.
struct BodySink {
  std::function<Result<>(std::optional<std::uint64_t> length)> begin;
  std::function<Result<>(std::string_view chunk)> write;
};

struct GetLimits {
  // Bounds each step: connecting, the handshake, the head and every body read.
  std::chrono::steady_clock::duration step;
  // When set, also bounds the whole exchange up to the final head, across redirects.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  int max_redirects = 10;
  bool https_only = false; // refuses an http address, also as a redirect's target
};

boost::asio::ssl::context make_tls_context();

// GETs an address. Returns the final status; only a 200 answer's body is read, into `sink`.
boost::asio::awaitable<Result<unsigned>> http_get(boost::asio::ssl::context& tls, std::string url,
                                                  GetLimits limits, BodySink sink);

} // namespace quav
